/*
 * Implements an IMAP client over TLumoSocketClient. Commands take the next tag from
 * ImapGetNextTag, go out through SendCommand and are answered through ReadReply, which gathers
 * lines and literals up to the tagged status line and stores them in lastReplyText_. NumberAfter
 * and the capability checks read that text, so they must run before the next command replaces it.
 * A BAD status sets failed_, and ProtocolFailed closes the connection and raises the error.
 * Connect (with STARTTLS when asked) comes first, then Login, then SelectFolder or ExamineFolder,
 * which set msgCount_ for the retrievals; StartFetch and NextFetched stream a FETCH answer item by
 * item.
 */
#include "mail/LumoIMAP.h"

#include "mail/LumoCommandText.h"
#include "mail/LumoMsgText.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include <algorithm>
#include <charconv>

namespace {

using mail::msgtext::Upper;

constexpr std::uint16_t kDefaultPort = 143;
// Tags run "LUMO___1", "LUMO___2", and so on; the prefix has no lower-case letters, so an
// upper-cased status line still starts with the tag.
constexpr std::string_view kTagPrefix = "LUMO___";

// A user name, password or mailbox name as an IMAP string: an atom when it
// is one (the usual case, sent unchanged), otherwise quoted, so that blanks,
// quotes and the like cannot break the command. A quoted string cannot hold a
// line break or a zero byte: such a value is refused.
std::string AsString(const std::string& value)
{
    if (!lumo_IsOneLine(value))
        throw platform::Error("An IMAP command value holds a line break or a zero byte.");
    // "user" goes out unchanged; "my box" becomes "\"my box\"", a value with a quote or backslash
    // gets a backslash before it, and an empty value becomes a pair of quotes.
    const bool atom = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > ' ' && u < 0x7f && std::string_view("(){%*\"\\]").find(c) == std::string_view::npos;
    });
    if (atom)
        return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The number after an item name in the text of a FETCH answer (upper
// case), e.g. "UID" in "* 3 FETCH (UID 42 RFC822.SIZE 900)"; 0 without it.
std::uint64_t ItemNumber(std::string_view text, std::string_view name)
{
    // A match counts only after "(" or a blank and before a blank, so a name inside a longer word
    // is passed over; in "* 3 FETCH (UID 42 RFC822.SIZE 900)" the name "UID" yields 42, and digits
    // that ParseNumber rejects yield 0.
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const bool starts = at > 0 && (text[at - 1] == '(' || text[at - 1] == ' ');
        const std::size_t digits = at + name.size() + 1;
        if (!starts || digits >= text.size() || text[at + name.size()] != ' ')
            continue;
        const std::string_view rest = text.substr(digits);
        return mail::wire::ParseNumber(rest.substr(0, rest.find_first_not_of("0123456789")), UINT32_MAX).value_or(0);
    }
    return 0;
}

// "* 12 EXPUNGE": a message removed.
bool IsExpungedLine(std::string_view line)
{
    // Only a line of exactly "* n EXPUNGE" matches; anything after the third word makes it an
    // ordinary line.
    return line.starts_with("* ") && mail::wire::ParseNumber(mail::wire::Word(line, 2), UINT32_MAX) &&
           Upper(mail::wire::Word(line, 3)) == "EXPUNGE" && mail::wire::Word(line, 4).empty();
}

}  // namespace

TLumoIMAP::TLumoIMAP() : TLumoIMAP(std::make_unique<platform::ClientSocket>())
{
}

TLumoIMAP::TLumoIMAP(std::unique_ptr<platform::ByteStream> stream) : TLumoSocketClient(std::move(stream), kDefaultPort)
{
}

std::string TLumoIMAP::ImapGetNextTag(const std::string& currentTag)
{
    // A tag without the prefix, or with no digits after it, counts as 0, so the next tag is
    // "LUMO___1"; "LUMO___9" becomes "LUMO___10".
    if (currentTag.empty())
        return std::string(kTagPrefix) + "1";
    long long number = 0;
    if (currentTag.starts_with(kTagPrefix)) {
        const char* first = currentTag.data() + kTagPrefix.size();
        std::from_chars(first, currentTag.data() + currentTag.size(), number);
    }
    return std::string(kTagPrefix) + std::to_string(number + 1);
}

bool TLumoIMAP::Connect()
{
    // Reset so that retrieving all messages on a new connection does not use the count of an
    // earlier mailbox.
    msgCount_ = 0;
    if (!OpenConnection())
        return false;
    try {
        // The greeting is read whole and not checked.
        lastReplyText_ = ReadLine() + "\r\n";
        if (Tls().Mode == platform::TlsMode::StartTls && !UpgradeToTls())
            return false;
    } catch (const platform::SocketError&) {
        return false;  // the error path has run
    }
    // A cancel from an earlier session is cleared only once the connection is fully up.
    cancelled_ = false;
    return true;
}

bool TLumoIMAP::Login()
{
    RequireConnection("Invalid Op. Not connected.");
    if (!AuthMethod) {
        ChooseSignIn(mail::sasl::Protocol::Imap, std::nullopt);
        return Command("LOGIN " + AsString(UserId) + " " + AsString(UserPasswd));
    }
    // The capabilities are asked for anew: after STARTTLS they may have changed.
    if (!Command("CAPABILITY") && failed_)
        return false;
    // Parsed from the CAPABILITY reply that Command left in lastReplyText_.
    const mail::wire::Capabilities capabilities =
        mail::wire::ImapCapabilities(mail::msgtext::SplitAtLineEnds(lastReplyText_));
    const mail::sasl::Choice choice = ChooseSignIn(
        mail::sasl::Protocol::Imap, mail::sasl::OfferedMechanisms(mail::sasl::Protocol::Imap, capabilities));
    // The choice's error text becomes the reply text, so the error raised by ProtocolFailed
    // reports it and the connection is closed.
    if (!choice.error.empty()) {
        lastReplyText_ = choice.error;
        ProtocolFailed();
        return false;
    }
    if (choice.mechanism.empty())
        return Command("LOGIN " + AsString(UserId) + " " + AsString(UserPasswd));
    // Without SASL-IR (RFC 4959) the first message waits for the server's "+".
    const bool initial = mail::wire::FindCapability(capabilities, "SASL-IR") != nullptr;
    // The tag is taken here because ReadSaslTurn matches the tagged end of the exchange against
    // tag_.
    tag_ = ImapGetNextTag(tag_);
    if (Authenticate(choice.mechanism, tag_ + " AUTHENTICATE " + choice.mechanism, initial ? SIZE_MAX : 0, UserId,
                     UserPasswd, [this] { return ReadSaslTurn(); }))
        return true;
    // A sign-in error, where there is one, replaces the server text as the reported reply.
    if (!SignInError().empty())
        lastReplyText_ = SignInError();
    if (failed_)
        ProtocolFailed();
    return false;
}

mail::sasl::ServerTurn TLumoIMAP::ReadSaslTurn()
{
    using Kind = mail::sasl::ServerTurn::Kind;
    // Untagged lines (a CAPABILITY after the sign-in) are passed over.
    for (;;) {
        const std::string line = ReadLine();
        RaiseReceived(line + "\r\n");
        // A bare "+" gives an empty challenge; "+ abc" gives "abc".
        if (line == "+" || line.starts_with("+ "))
            return {Kind::Challenge, line.size() > 2 ? line.substr(2) : std::string()};
        if (!line.starts_with(tag_ + " "))
            continue;
        lastReplyText_ = line + "\r\n";
        // BAD sets failed_ so that Login closes the connection; NO is an ordinary failure.
        const std::string status = Upper(mail::wire::Word(line, 2));
        failed_ = status == "BAD";
        return {status == "OK" ? Kind::Success : Kind::Failure, line};
    }
}

bool TLumoIMAP::SelectFolder(const std::string& name)
{
    return OpenFolder("SELECT ", name);
}

bool TLumoIMAP::ExamineFolder(const std::string& name)
{
    return OpenFolder("EXAMINE ", name);
}

bool TLumoIMAP::OpenFolder(const char* command, const std::string& name)
{
    // Each NumberAfter reads the reply of the command just before it. A STATUS that fails leaves
    // its count at 0, and a count of 70000 is stored as 70000 − 65536 = 4464.
    if (!Command(command + AsString(name)))
        return false;
    selectedFolder_ = name;
    uidValidity_ = static_cast<std::uint32_t>(NumberAfter("[UIDVALIDITY ", 0, UINT32_MAX));
    // The counts have 16 bits: of a larger mailbox only the numbers they hold are used.
    Command("STATUS " + AsString(name) + " (MESSAGES)");
    msgCount_ = static_cast<std::uint16_t>(NumberAfter("(MESSAGES ", 0, INT32_MAX));
    Command("STATUS " + AsString(name) + " (UNSEEN)");
    unseenCount_ = static_cast<std::uint16_t>(NumberAfter("(UNSEEN ", 0, INT32_MAX));
    return true;
}

bool TLumoIMAP::CreateFolder(const std::string& name)
{
    return Command("CREATE " + AsString(name));
}

bool TLumoIMAP::DeleteFolder(const std::string& name)
{
    return Command("DELETE " + AsString(name));
}

// The message is only flagged; it leaves the mailbox, and other numbers shift, only at Expunge. On
// OK msgCount_ drops by one without going below 0, and OnDelete is told.
bool TLumoIMAP::DeleteMessage(std::uint16_t number)
{
    RequireConnection("Not connected.");
    tag_ = ImapGetNextTag(tag_);
    if (cancelled_)
        return false;
    SendCommand(tag_ + " STORE " + std::to_string(number) + " +FLAGS (\\DELETED)");
    const Reply reply = ReadReply();
    if (failed_) {
        ProtocolFailed();
        return false;
    }
    if (!IsOk(reply))
        return false;
    if (msgCount_ > 0)
        --msgCount_;
    if (OnDelete)
        OnDelete(this, selectedFolder_, number);
    return true;
}

std::uint32_t TLumoIMAP::GetUID(std::uint16_t number)
{
    if (!Command("FETCH " + std::to_string(number) + " (UID)"))
        return 0;
    // "* 1 FETCH (UID 42)", or with other items around it: "(FLAGS (\\Seen) UID 42)".
    const std::uint64_t first = NumberAfter("(UID ", 0, UINT32_MAX);
    // Returns 0 when FETCH fails or no UID item is found; a UID that is not a number raises
    // through FailProtocol.
    return static_cast<std::uint32_t>(first != 0 ? first : NumberAfter(" UID ", 0, UINT32_MAX));
}

bool TLumoIMAP::Expunge()
{
    RequireConnection("Not connected.");
    tag_ = ImapGetNextTag(tag_);
    if (cancelled_)
        return false;
    SendCommand(tag_ + " EXPUNGE");
    const Reply reply = ReadReply();
    if (failed_) {
        ProtocolFailed();
        return false;
    }
    return IsOk(reply);
}

bool TLumoIMAP::AppendMessage(const std::string& mailbox, const std::vector<std::string>& lines)
{
    RequireConnection("Not connected.");
    tag_ = ImapGetNextTag(tag_);
    if (cancelled_)
        return false;
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // The literal size counts bytes with their CR LF, so the lines "a" and "bc" are sent as "{7}".
    SendCommand(tag_ + " APPEND " + AsString(mailbox) + " {" + std::to_string(text.size()) + "}");

    // The server asks for the literal with a "+" line, or answers at once
    // with the tagged line when it refuses.
    std::string answer;
    for (;;) {
        const std::string line = ReadLine();
        // Lines are gathered until a "+" continuation or this tag's status line, with the total
        // held under the reply limit.
        if (answer.size() + line.size() + 2 > Limits().Reply)
            FailLimit("a reply", Limits().Reply);
        answer.append(line).append("\r\n");
        if (line.starts_with("+") || line.starts_with(tag_ + " "))
            break;
    }
    lastReplyText_ = answer;
    RaiseReceived(answer);
    // A tagged line before the continuation means the server refused without waiting for the
    // literal; the connection is closed.
    if (answer.find(tag_) != std::string::npos) {
        ProtocolFailed();
        return false;
    }
    StartDeadline(text.size());
    // The extra CR LF ends the APPEND command line that the literal belongs to.
    SendText(text + "\r\n");
    const Reply reply = ReadReply();
    if (failed_) {
        ProtocolFailed();
        return false;
    }
    return IsOk(reply);
}

bool TLumoIMAP::RetrieveMessageExt(std::uint16_t number, bool headersOnly, TLumoMsg& message)
{
    RequireConnection("Not connected.");
    if (OnBeforeRetrieve)
        OnBeforeRetrieve(this, selectedFolder_, number);
    const std::string n = std::to_string(number);
    tag_ = ImapGetNextTag(tag_);
    SendCommand(tag_ + " FETCH " + n + " RFC822.SIZE");
    Reply reply = ReadReply();
    if (failed_) {
        ProtocolFailed();
        return false;
    }
    // A message whose size is not reported counts as 100 bytes; the size also sets the deadline
    // for the second FETCH.
    const std::uint64_t size = NumberAfter("RFC822.SIZE ", 100, INT32_MAX);

    tag_ = ImapGetNextTag(tag_);
    SendCommand(tag_ + " FETCH " + n + (headersOnly ? " RFC822.HEADER" : " RFC822"), size);
    // A message is not echoed whole to the event, only the tagged status line.
    reply = ReadReply(true);
    lastReplyText_ = reply.taggedLine;
    RaiseReceived(lastReplyText_);
    // Without a literal in the answer the message object is left as it was.
    if (reply.literal) {
        if (headersOnly)
            message.SetRawHeaderText(*reply.literal);
        else
            message.SetRawMailText(*reply.literal);
    }
    message.Size = static_cast<std::int32_t>(size);
    // The result depends only on the status of the second FETCH; OnAfterRetrieve runs either way.
    const bool ok = IsOk(reply);
    if (OnAfterRetrieve)
        OnAfterRetrieve(this);
    return ok;
}

bool TLumoIMAP::RetrieveMessage(std::uint16_t number, TLumoMsg& message)
{
    return RetrieveMessageExt(number, false, message);
}

bool TLumoIMAP::RetrieveMessageOnlyHeaders(std::uint16_t number, TLumoMsg& message)
{
    return RetrieveMessageExt(number, true, message);
}

int TLumoIMAP::RetrieveAllMessagesExt(TLumoMsgList& list, bool headersOnly)
{
    list.Clear();
    // The count is read once. Each number gets a list entry even when its retrieval fails, and the
    // result counts attempts, not successes; a cancel stops the loop between messages.
    const int total = msgCount_;
    int attempted = 0;
    for (int number = 1; number <= total; ++number) {
        if (cancelled_)
            break;
        auto message = std::make_unique<TLumoMsg>();
        RetrieveMessageExt(static_cast<std::uint16_t>(number), headersOnly, *message);
        list.Add(std::move(message));
        ++attempted;
    }
    return attempted;
}

int TLumoIMAP::RetrieveAllMessages(TLumoMsgList& list)
{
    return RetrieveAllMessagesExt(list, false);
}

int TLumoIMAP::RetrieveAllMessagesOnlyHeaders(TLumoMsgList& list)
{
    return RetrieveAllMessagesExt(list, true);
}

void TLumoIMAP::StartFetch(bool byUid, const std::string& set, const std::string& items, std::uint64_t announcedBytes)
{
    RequireConnection("Not connected.");
    tag_ = ImapGetNextTag(tag_);
    // The set and items go out as given, without quoting, so the caller must pass well-formed text
    // such as a SequenceSet result.
    SendCommand(tag_ + (byUid ? " UID FETCH " : " FETCH ") + set + " " + items, announcedBytes);
    // The answer lines stay on the stream for NextFetched, which reads until the status line of
    // this tag.
    fetching_ = true;
    fetchOk_ = false;
}

std::optional<TLumoIMAP::Fetched> TLumoIMAP::NextFetched()
{
    if (!fetching_)
        return std::nullopt;
    const std::string tagged = tag_ + " ";
    for (;;) {
        std::string line = ReadLine();
        // This tag's status line ends the stream: BAD closes the connection, otherwise fetchOk_
        // records OK, and every later call returns nothing.
        if (line.starts_with(tagged)) {
            fetching_ = false;
            lastReplyText_ = line;
            RaiseReceived(line + "\r\n");
            failed_ = line.starts_with(tagged + "BAD");
            if (failed_)
                ProtocolFailed();
            else
                fetchOk_ = Upper(line).starts_with(tag_ + " OK");
            return std::nullopt;
        }
        // The answer's own text, without its literals, which may split it
        // over several lines.
        Fetched item;
        std::string text = line;
        // For "* 2 FETCH (UID 7 RFC822 {120}" the 120 bytes become Text and the next line, say
        // ")", is appended, giving one line of text to search.
        while (const std::optional<std::uint64_t> size = mail::wire::LiteralSize(line)) {
            if (*size > Limits().Message)
                FailLimit("a literal", Limits().Message);
            std::string literal = ReadBytes(static_cast<std::size_t>(*size));
            // Only the first literal is kept; later ones are still read so the stream stays
            // aligned with the server's lines.
            if (!item.Text)
                item.Text = std::move(literal);
            line = ReadLine();
            if (text.size() + line.size() > Limits().Reply)
                FailLimit("a reply", Limits().Reply);
            text += " " + line;
        }
        const std::string upper = Upper(text);
        // Untagged lines other than FETCH, such as "* 5 EXISTS", are passed over.
        if (!upper.starts_with("* ") || mail::wire::Word(upper, 3) != "FETCH")
            continue;
        const std::optional<std::uint64_t> sequence = mail::wire::ParseNumber(mail::wire::Word(upper, 2), UINT32_MAX);
        if (!sequence)
            continue;
        item.Sequence = static_cast<std::uint32_t>(*sequence);
        // A UID or size the server did not send stays 0.
        item.Uid = static_cast<std::uint32_t>(ItemNumber(upper, "UID"));
        item.Size = ItemNumber(upper, "RFC822.SIZE");
        return item;
    }
}

bool TLumoIMAP::FlagDeleted(bool byUid, const std::string& set)
{
    RequireConnection("Not connected.");
    // ".SILENT" asks the server not to echo the new flags.
    return Command(std::string(byUid ? "UID " : "") + "STORE " + set + " +FLAGS.SILENT (\\Deleted)");
}

std::string TLumoIMAP::SequenceSet(const std::vector<std::uint32_t>& numbers)
{
    std::string set;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        // Only ascending runs in the given order are joined, without sorting: {1,2,3,7,9,10} gives
        // "1:3,7,9:10", {5,5} gives "5,5" and an empty list gives "".
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (!set.empty())
            set += ',';
        set += std::to_string(numbers[i]);
        if (j > i)
            set += ':' + std::to_string(numbers[j]);
        i = j + 1;
    }
    return set;
}

void TLumoIMAP::Disconnect()
{
    if (!Connected())
        return;
    try {
        // A NO to LOGOUT still reaches CloseConnection below; only BAD or a socket error has
        // closed it already.
        if (!Command("LOGOUT") && failed_)
            return;  // the error path has closed the connection
    } catch (const platform::SocketError&) {
        return;  // reported through the error path, which closed the connection
    }
    CloseConnection();
}

bool TLumoIMAP::UpgradeToTls()
{
    const auto offers = [this] {
        const std::vector<std::string> lines = mail::msgtext::SplitAtLineEnds(lastReplyText_);
        return mail::wire::FindCapability(mail::wire::ImapCapabilities(lines), "STARTTLS") != nullptr;
    };
    // offers() reads lastReplyText_, so it is called only after CAPABILITY succeeds.
    if (!Command("CAPABILITY") || !offers()) {
        if (failed_)
            return false;
        FailUpgrade("does not offer STARTTLS; no login without encryption");
    }
    tag_ = ImapGetNextTag(tag_);
    SendCommand(tag_ + " STARTTLS");
    const Reply reply = ReadReply();
    if (failed_ || !IsOk(reply))
        FailUpgrade("refused STARTTLS (" + reply.taggedLine + ")");
    UpgradeConnection();
    // What the server offered before the encryption may have been forged.
    return Command("CAPABILITY") || !failed_;
}

void TLumoIMAP::SendCommand(const std::string& command, std::uint64_t announcedBytes)
{
    // The deadline starts before sending and takes the size of the expected answer into account.
    StartDeadline(announcedBytes);
    SendText(command + "\r\n");
}

TLumoIMAP::Reply TLumoIMAP::ReadReply(bool keepLiteral)
{
    Reply reply;
    const std::string tagged = tag_ + " ";
    std::size_t held = 0;  // bytes of lines and of literals kept in the text
    for (;;) {
        const std::string line = ReadLine();
        // An EXPUNGE of a large set answers with a line per message removed
        // (about 1 MB for 65535): they tell nothing the client keeps, so they
        // are not held.
        if (IsExpungedLine(line))
            continue;
        // Expunge lines were skipped before this point, so they take no room in the text or under
        // the limit.
        held += line.size() + 2;
        if (held > Limits().Reply)
            FailLimit("a reply", Limits().Reply);
        reply.text.append(line).append("\r\n");
        if (line.starts_with(tagged)) {
            reply.taggedLine = line;
            failed_ = line.starts_with(tagged + "BAD");
            lastReplyText_ = reply.text;
            // When the literal is kept, the caller reports only the status line, so the whole
            // message is not echoed.
            if (!keepLiteral)
                RaiseReceived(reply.text);
            return reply;
        }
        const std::optional<std::uint64_t> size = mail::wire::LiteralSize(line);
        if (!size)
            continue;
        if (*size > Limits().Message)
            FailLimit("a literal", Limits().Message);
        std::string literal = ReadBytes(static_cast<std::size_t>(*size));
        // The message of a fetch is held once, apart from the reply's lines.
        if (keepLiteral && !reply.literal) {
            reply.literal = std::move(literal);
            continue;
        }
        // Literals that are not kept are counted toward the limit and added to the text.
        held += literal.size();
        if (held > Limits().Reply)
            FailLimit("a reply", Limits().Reply);
        reply.text += literal;
    }
}

// Makes one round trip with a fresh tag: true only on OK; NO returns false and BAD also closes the
// connection.
bool TLumoIMAP::Command(const std::string& command)
{
    tag_ = ImapGetNextTag(tag_);
    SendCommand(tag_ + " " + command);
    const Reply reply = ReadReply();
    if (failed_) {
        ProtocolFailed();
        return false;
    }
    return IsOk(reply);
}

bool TLumoIMAP::IsOk(const Reply& reply) const
{
    return Upper(reply.taggedLine).starts_with(tag_ + " OK");
}

std::uint64_t TLumoIMAP::NumberAfter(std::string_view keyword, std::uint64_t absent, std::uint64_t max)
{
    // "* STATUS INBOX (MESSAGES 5)", "* 1 FETCH (RFC822.SIZE 1234)", "* OK [UIDVALIDITY 3857529045]".
    for (const std::string& line : mail::msgtext::SplitAtLineEnds(lastReplyText_)) {
        // The tagged status line is skipped; only untagged data lines carry these numbers.
        if (!line.starts_with("* "))
            continue;
        const std::string upper = Upper(line);
        // The keyword is found in the upper-cased copy, and the number is taken from the original
        // line at the same offset. In "* OK [UIDVALIDITY 3857529045]" the digits end at "]";
        // digits that do not parse raise through FailProtocol with up to 40 of them quoted.
        const std::size_t at = upper.find(keyword);
        if (at == std::string::npos)
            continue;
        const std::string_view rest = std::string_view(line).substr(at + keyword.size());
        const std::string_view digits = rest.substr(0, rest.find_first_of(" )]"));
        const std::optional<std::uint64_t> number = mail::wire::ParseNumber(digits, max);
        if (!number)
            FailProtocol("sent \"" + std::string(digits.substr(0, 40)) + "\" after " +
                         std::string(mail::msgtext::Trim(keyword)));
        return *number;
    }
    return absent;
}

void TLumoIMAP::RequireConnection(const char* message) const
{
    if (!Connected())
        throw platform::Error(message);
}

void TLumoIMAP::ProtocolFailed()
{
    // The connection is closed before the error is raised, so a handler finds it closed.
    failed_ = true;
    CloseConnection();
    RaiseError(this, kProtocolError, lastReplyText_);
}

void TLumoIMAP::SocketFailed(int errorCode, const std::string& text)
{
    failed_ = true;
    // Stops a running fetch, so NextFetched returns nothing after a socket error.
    fetching_ = false;
    lastReplyText_ = text;
    CloseConnection();
    RaiseError(this, errorCode, text);
}
