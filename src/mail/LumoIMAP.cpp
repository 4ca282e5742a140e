#include "mail/LumoIMAP.h"

#include "mail/LumoCommandText.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::size_t kReadSize = 2048;
constexpr std::uint16_t kDefaultPort = 143;
constexpr std::string_view kTagPrefix = "LUMO___";

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The size of the literal a line announces at its end ("{123}" or "{123+}"), or -1.
long long LiteralSize(std::string_view line)
{
    if (line.empty() || line.back() != '}')
        return -1;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return -1;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    long long size = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (error != std::errc() || end != digits.data() + digits.size() || size < 0)
        return -1;
    return size;
}

// The decimal number that follows keyword in text (case as given), or 0 when
// there is none or it does not fit 32 bits.
std::uint32_t NumberAfter(std::string_view text, std::string_view keyword)
{
    const std::size_t at = text.find(keyword);
    if (at == std::string_view::npos)
        return 0;
    const char* first = text.data() + at + keyword.size();
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
    return error == std::errc() && end != first ? number : 0;
}

// A user name, password or mailbox name as an IMAP string: an atom when it
// is one (the usual case, sent unchanged), otherwise quoted, so that blanks,
// quotes and the like cannot break the command. A quoted string cannot hold a
// line break or a zero byte: such a value is refused.
std::string AsString(const std::string& value)
{
    if (!lumo_IsOneLine(value))
        throw platform::Error("An IMAP command value holds a line break or a zero byte.");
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

}  // namespace

TLumoIMAP::TLumoIMAP() : TLumoIMAP(std::make_unique<platform::ClientSocket>()) {}

TLumoIMAP::TLumoIMAP(std::unique_ptr<platform::ByteStream> stream)
    : TLumoSocketClient(std::move(stream), kDefaultPort)
{
}

std::string TLumoIMAP::ImapGetNextTag(const std::string& currentTag)
{
    if (currentTag.empty())
        return std::string(kTagPrefix) + "1";
    long long number = 0;
    if (StartsWith(currentTag, kTagPrefix)) {
        const char* first = currentTag.data() + kTagPrefix.size();
        std::from_chars(first, currentTag.data() + currentTag.size(), number);
    }
    return std::string(kTagPrefix) + std::to_string(number + 1);
}

bool TLumoIMAP::Connect()
{
    msgCount_ = 0;
    if (!OpenConnection())
        return false;
    try {
        // The greeting is read whole (it normally comes in one read) and not checked.
        std::string greeting;
        do
            ReadSome(greeting, kReadSize);
        while (greeting.find("\r\n") == std::string::npos && greeting.size() < kReadSize);
        lastReplyText_ = greeting;
        if (Tls().Mode == platform::TlsMode::StartTls && !UpgradeToTls())
            return false;
    } catch (const platform::SocketError&) {
        return false;  // the error path has run
    }
    cancelled_ = false;
    return true;
}

bool TLumoIMAP::Login()
{
    RequireConnection("Invalid Op. Not connected.");
    return Command("LOGIN " + AsString(UserId) + " " + AsString(UserPasswd));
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
    if (!Command(command + AsString(name)))
        return false;
    selectedFolder_ = name;
    uidValidity_ = NumberAfter(Upper(lastReplyText_), "[UIDVALIDITY ");
    Command("STATUS " + AsString(name) + " (MESSAGES)");
    msgCount_ = static_cast<std::uint16_t>(UntaggedNumber("STATUS", 0));
    Command("STATUS " + AsString(name) + " (UNSEEN)");
    unseenCount_ = static_cast<std::uint16_t>(UntaggedNumber("STATUS", 0));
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
    const std::string reply = Upper(lastReplyText_);
    const std::uint32_t first = NumberAfter(reply, "(UID ");
    return first != 0 ? first : NumberAfter(reply, " UID ");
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
    SendCommand(tag_ + " APPEND " + AsString(mailbox) + " {" + std::to_string(text.size()) + "}");

    // The server asks for the literal with a "+" line, or answers at once
    // with the tagged line when it refuses.
    std::string answer;
    std::size_t lineStart = 0;
    for (;;) {
        ReadSome(answer, kReadSize);
        std::size_t end;
        bool decided = false;
        while ((end = answer.find("\r\n", lineStart)) != std::string::npos) {
            const std::string_view line(answer.data() + lineStart, end - lineStart);
            lineStart = end + 2;
            if (StartsWith(line, "+") || StartsWith(line, tag_ + " ")) {
                decided = true;
                break;
            }
        }
        if (decided)
            break;
    }
    lastReplyText_ = answer;
    RaiseReceived(answer);
    if (answer.find(tag_) != std::string::npos) {
        ProtocolFailed();
        return false;
    }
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
    const std::int32_t size = UntaggedNumber("FETCH", 100);

    tag_ = ImapGetNextTag(tag_);
    SendCommand(tag_ + " FETCH " + n + (headersOnly ? " RFC822.HEADER" : " RFC822"));
    // A message is not echoed whole to the event, only the tagged status line.
    reply = ReadReply(false);
    lastReplyText_ = reply.taggedLine;
    RaiseReceived(lastReplyText_);
    if (reply.literalStart != std::string::npos) {
        const std::string_view literal =
            std::string_view(reply.text).substr(reply.literalStart, reply.literalSize);
        if (headersOnly)
            message.SetRawHeaderText(literal);
        else
            message.SetRawMailText(literal);
    }
    message.Size = size;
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

void TLumoIMAP::Disconnect()
{
    if (!Connected())
        return;
    try {
        if (!Command("LOGOUT") && failed_)
            return;  // the error path has closed the connection
    } catch (const platform::SocketError&) {
        return;  // reported through the error path, which closed the connection
    }
    CloseConnection();
}

bool TLumoIMAP::UpgradeToTls()
{
    // "* CAPABILITY IMAP4rev1 STARTTLS ...": the offer is one of the words.
    const auto offers = [this] {
        const std::string reply = Upper(lastReplyText_);
        for (std::size_t at = 0; (at = reply.find("* CAPABILITY ", at)) != std::string::npos; ++at) {
            const std::size_t end = std::min(reply.find("\r\n", at), reply.size());
            const std::string words = " " + reply.substr(at, end - at) + " ";
            if (words.find(" STARTTLS ") != std::string::npos)
                return true;
        }
        return false;
    };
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
    UpgradeConnection(reply.text.find(reply.taggedLine) + reply.taggedLine.size() + 2 != reply.text.size());
    // What the server offered before the encryption may have been forged.
    return Command("CAPABILITY") || !failed_;
}

void TLumoIMAP::SendCommand(const std::string& command)
{
    SendText(command + "\r\n");
}

TLumoIMAP::Reply TLumoIMAP::ReadReply(bool raiseReceived)
{
    Reply reply;
    const std::string tagged = tag_ + " ";
    std::size_t scan = 0;         // start of the first line not yet looked at
    std::size_t literalLeft = 0;  // bytes of a literal still to come
    for (;;) {
        ReadSome(reply.text, kReadSize);
        for (;;) {
            if (literalLeft > 0) {
                const std::size_t take = std::min(literalLeft, reply.text.size() - scan);
                scan += take;
                literalLeft -= take;
                if (literalLeft > 0)
                    break;
            }
            const std::size_t end = reply.text.find("\r\n", scan);
            if (end == std::string::npos)
                break;
            const std::string_view line(reply.text.data() + scan, end - scan);
            scan = end + 2;
            if (StartsWith(line, tagged)) {
                reply.taggedLine = line;
                failed_ = StartsWith(line, tagged + "BAD");
                lastReplyText_ = reply.text;
                if (raiseReceived)
                    RaiseReceived(reply.text);
                return reply;
            }
            const long long size = LiteralSize(line);
            if (size >= 0) {
                literalLeft = static_cast<std::size_t>(size);
                if (reply.literalStart == std::string::npos) {
                    reply.literalStart = scan;
                    reply.literalSize = literalLeft;
                }
            }
        }
    }
}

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
    return StartsWith(Upper(reply.taggedLine), tag_ + " OK");
}

std::int32_t TLumoIMAP::UntaggedNumber(const std::string& keyword, std::int32_t defaultValue) const
{
    // "* STATUS INBOX (MESSAGES 5)" and "* 1 FETCH (RFC822.SIZE 1234)": the fifth word.
    std::size_t at = 0;
    while (at < lastReplyText_.size()) {
        std::size_t end = lastReplyText_.find("\r\n", at);
        if (end == std::string::npos)
            end = lastReplyText_.size();
        const std::string_view line(lastReplyText_.data() + at, end - at);
        if (StartsWith(line, "* ") && Upper(line).find(" " + keyword + " ") != std::string::npos)
            return lumo_StrWord2Int(line, 5, defaultValue);
        at = end + 2;
    }
    return lumo_StrWord2Int(lastReplyText_, 5, defaultValue);
}

void TLumoIMAP::RequireConnection(const char* message) const
{
    if (!Connected())
        throw platform::Error(message);
}

void TLumoIMAP::ProtocolFailed()
{
    failed_ = true;
    CloseConnection();
    RaiseError(this, kProtocolError, lastReplyText_);
}

void TLumoIMAP::SocketFailed(int errorCode, const std::string& text)
{
    failed_ = true;
    lastReplyText_ = text;
    CloseConnection();
    RaiseError(this, errorCode, text);
}
