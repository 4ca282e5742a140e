#include "mail/LumoPOP3.h"

#include "mail/LumoCommandText.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include <algorithm>

namespace {

constexpr std::uint16_t kDefaultPort = 110;
constexpr std::chrono::milliseconds kQuitWait{10000};
// The server removes the deleted messages before it answers QUIT, which
// takes a few milliseconds each on a busy disk: thousands of deletions must
// not look like a silent server.
constexpr std::chrono::milliseconds kQuitWaitPerDeletion{4};
constexpr std::int64_t kMaxNumber = 0x7fffffff;
// A longer AUTH command leaves its first message for the server's go-ahead
// (RFC 5034: 255 octets with CR LF).
constexpr std::size_t kMaxAuthLine = 253;
// A listing line: a message number of up to 5 digits, a blank and a unique
// id of at most 70 characters (RFC 1939), or a size, and CR LF.
constexpr std::uint64_t kListingLine = 80;
// Commands in flight at once: their replies never stall a server that waits
// for the client to read.
constexpr std::size_t kPipelineWindow = 64;

}  // namespace

TLumoPOP::TLumoPOP() : TLumoPOP(std::make_unique<platform::ClientSocket>())
{
}

TLumoPOP::TLumoPOP(std::unique_ptr<platform::ByteStream> stream) : TLumoSocketClient(std::move(stream), kDefaultPort)
{
}

void TLumoPOP::Connect()
{
    deleted_.clear();
    msgCount_ = 0;
    newMsgCount_ = 0;
    if (!OpenConnection())
        return;
    try {
        std::string greeting;
        ReadReply(greeting);
        if (Tls().Mode == platform::TlsMode::StartTls)
            UpgradeToTls();
    } catch (const platform::SocketError&) {
        return;  // the error path has run; Failed() tells the caller
    }
    sessionState_ = TSessionState::Authorization;
    cancelled_ = false;
}

bool TLumoPOP::Login()
{
    RequireConnection("Invalid Op. Not connected.");
    if (!lumo_IsOneLine(UserId) || !lumo_IsOneLine(UserPasswd))
        throw platform::Error("The user name or the password holds a line break or a zero byte.");
    std::string reply;
    std::string mechanism;
    if (AuthMethod) {
        // The capabilities are asked for anew: after STLS they may have changed.
        std::optional<std::vector<std::string>> offered;
        if (Command("CAPA", reply))
            offered = mail::sasl::OfferedMechanisms(mail::sasl::Protocol::Pop3,
                                                    mail::wire::CapaCapabilities(ReadMultiLine()));
        const mail::sasl::Choice choice = ChooseSignIn(mail::sasl::Protocol::Pop3, offered);
        if (!choice.error.empty()) {
            lastReplyText_ = choice.error;
            ProtocolFailed(kLoginRejected);
            return false;
        }
        mechanism = choice.mechanism;
    } else {
        ChooseSignIn(mail::sasl::Protocol::Pop3, std::nullopt);
    }
    const bool signedIn = mechanism.empty() ? Command("USER " + UserId, reply) && Command("PASS " + UserPasswd, reply)
                                            : Authenticate(mechanism, "AUTH " + mechanism, kMaxAuthLine, UserId,
                                                           UserPasswd, [this] { return ReadSaslTurn(); });
    if (signedIn) {
        sessionState_ = TSessionState::Transaction;
        return true;
    }
    if (!SignInError().empty())
        lastReplyText_ = SignInError();
    ProtocolFailed(kLoginRejected);
    return false;
}

mail::sasl::ServerTurn TLumoPOP::ReadSaslTurn()
{
    const std::string line = ReadLine();
    RaiseReceived(line + "\r\n");
    if (line == "+" || line.starts_with("+ "))
        return {mail::sasl::ServerTurn::Kind::Challenge, line.size() > 2 ? line.substr(2) : std::string()};
    const mail::wire::Pop3Status status = mail::wire::ParsePop3Status(line);
    lastReplyStatus_ = status.Status;
    lastReplyText_ = status.Text;
    failed_ = !status.Positive;
    return {status.Positive ? mail::sasl::ServerTurn::Kind::Success : mail::sasl::ServerTurn::Kind::Failure,
            status.Text};
}

void TLumoPOP::Init()
{
    std::string reply;
    if (!Command("STAT", reply)) {
        ProtocolFailed(kStatusRejected);
        return;
    }
    // The count has 16 bits: of a larger mailbox only the numbers it holds are used.
    msgCount_ = static_cast<std::uint16_t>(ReplyNumber(1, 0, "message count"));
    newMsgCount_ = msgCount_;
    if (Command("LAST", reply)) {
        const std::uint64_t seen = ReplyNumber(1, 0, "number of the last message read");
        newMsgCount_ = static_cast<std::uint16_t>(msgCount_ - std::min<std::uint64_t>(seen, msgCount_));
    } else {
        failed_ = false;  // LAST is optional; a server without it is no failure
    }
}

bool TLumoPOP::RetrieveMessageExt(std::uint16_t number, bool headersOnly, TLumoMsg& message)
{
    RequireConnection("Not connected.");
    if (OnBeforeRetrieve)
        OnBeforeRetrieve(this, number);
    const std::string n = std::to_string(number);
    std::string reply;
    // A refused LIST leaves the size unknown; the retrieval then tells.
    const std::uint64_t size = Command("LIST " + n, reply) ? ReplyNumber(2, 100, "message size") : 100;
    if (size > Limits().Message)
        FailLimit("a message size", Limits().Message);

    std::string status;
    SendCommand(headersOnly ? "TOP " + n + " 0" : "RETR " + n, size);
    ReadReply(status);
    if (failed_) {
        // One message the server will not give must not end the session: the
        // messages after it, and the deletions decided before it, still count.
        RaiseError(this, kRetrieveRejected, lastReplyText_);
        return false;
    }
    std::uint16_t threshold = RetrieveProgressStep;
    std::uint16_t percent = 0;
    std::uint64_t received = status.size();  // the status line counts as in the file
    std::string text;
    for (;;) {
        if (cancelled_)
            return false;
        const std::string line = ReadLine(static_cast<std::size_t>(Limits().Message));
        received += line.size() + 2;
        const std::optional<std::string_view> content = mail::wire::Unstuffed(line);
        if (!content)
            break;
        if (text.size() + content->size() + 2 > Limits().Message)
            FailLimit("a message", Limits().Message);
        text.append(*content).append("\r\n");
        percent =
            size == 0
                ? 100
                : static_cast<std::uint16_t>(std::min<std::uint64_t>((received * 200 + size) / (2 * size), 65535));
        if (percent >= threshold) {
            ReportProgress(percent);
            threshold = static_cast<std::uint16_t>(threshold + RetrieveProgressStep);
        }
    }
    if (percent < 100)
        ReportProgress(100);

    if (headersOnly)
        message.SetRawHeaderText(text);
    else
        message.SetRawMailText(text);
    message.Size = static_cast<std::int32_t>(size);
    if (GetUIDLsOnRetrieve)
        message.UIDL = GetUIDL(number);
    if (OnAfterRetrieve)
        OnAfterRetrieve(this);
    return true;
}

bool TLumoPOP::RetrieveMessage(std::uint16_t number, TLumoMsg& message)
{
    return RetrieveMessageExt(number, false, message);
}

bool TLumoPOP::RetrieveMessageOnlyHeaders(std::uint16_t number, TLumoMsg& message)
{
    return RetrieveMessageExt(number, true, message);
}

int TLumoPOP::RetrieveAllMessagesExt(TLumoMsgList& list, bool headersOnly)
{
    list.Clear();
    int count = 0;
    const int total = msgCount_;
    for (int number = 1; number <= total; ++number) {
        if (deleted_.count(static_cast<std::uint16_t>(number)))
            continue;
        auto message = std::make_unique<TLumoMsg>();
        RetrieveMessageExt(static_cast<std::uint16_t>(number), headersOnly, *message);
        if (cancelled_)
            break;
        list.Add(std::move(message));
        ++count;
    }
    return count;
}

int TLumoPOP::RetrieveAllMessages(TLumoMsgList& list)
{
    return RetrieveAllMessagesExt(list, false);
}

int TLumoPOP::RetrieveAllMessagesOnlyHeaders(TLumoMsgList& list)
{
    return RetrieveAllMessagesExt(list, true);
}

std::string TLumoPOP::GetUIDL(std::uint32_t number)
{
    std::string reply;
    if (!Command("UIDL " + std::to_string(number), reply)) {
        ProtocolFailed(kStatusRejected);
        return {};
    }
    const std::size_t space = lastReplyText_.find(' ');
    return space == std::string::npos ? lastReplyText_ : lastReplyText_.substr(space + 1);
}

void TLumoPOP::DeleteMessage(std::uint16_t number)
{
    RequireConnection("Not connected.");
    if (cancelled_)
        return;
    std::string reply;
    if (!Command("DELE " + std::to_string(number), reply)) {
        ProtocolFailed(kDeleteRejected);
        return;
    }
    deleted_.insert(number);
    if (msgCount_ > 0)
        --msgCount_;
    if (OnDelete)
        OnDelete(this, number);
}

bool TLumoPOP::Disconnect()
{
    if (!Connected())
        return false;
    // The server removes the deleted messages only once it has taken QUIT,
    // which its answer tells; a silent server is not waited for long.
    const std::chrono::milliseconds timeout = Timeout();
    const std::chrono::milliseconds quitWait =
        std::min(timeout, kQuitWait) + kQuitWaitPerDeletion * static_cast<std::int64_t>(deleted_.size());
    bool confirmed = false;
    try {
        SendCommand("QUIT");
        // After a cancel the rest of a message may still be on its way; its
        // lines are no answer to QUIT.
        if (!cancelled_) {
            SetTimeout(quitWait);
            std::string reply;
            ReadReply(reply);
            confirmed = !failed_;
        }
    } catch (const platform::SocketError&) {
        // Already reported through the error path; the connection is closed below.
    }
    SetTimeout(timeout);
    deleted_.clear();
    CloseConnection();
    return confirmed;
}

bool TLumoPOP::QueryPipelining()
{
    std::string reply;
    if (!Command("CAPA", reply)) {
        failed_ = false;  // CAPA is optional
        return false;
    }
    return mail::wire::FindCapability(mail::wire::CapaCapabilities(ReadMultiLine()), "PIPELINING") != nullptr;
}

void TLumoPOP::ReadListing(std::uint64_t cap,
                           const std::function<void(std::uint16_t number, std::string_view value)>& each)
{
    std::uint64_t held = 0;
    for (;;) {
        const std::string line = ReadLine();
        const std::optional<std::string_view> content = mail::wire::Unstuffed(line);
        if (!content)
            return;
        held += line.size() + 2;
        if (held > cap)
            FailLimit("a listing", cap);
        const std::optional<std::uint64_t> number = mail::wire::ParseNumber(mail::wire::Word(*content, 1), kMaxNumber);
        if (number && *number >= 1 && *number <= msgCount_)
            each(static_cast<std::uint16_t>(*number), mail::wire::Word(*content, 2));
    }
}

std::optional<std::vector<std::string>> TLumoPOP::ListUIDLs()
{
    std::string reply;
    if (!Command("UIDL", reply)) {
        failed_ = false;  // UIDL is optional; a server without it is no failure
        return std::nullopt;
    }
    // The cap of a multi-line reply grows with the mailbox here: a full
    // listing of 65535 messages is about 5 MB, and it is kept as parsed
    // ids, never as its text.
    std::vector<std::string> ids(msgCount_);
    ReadListing(Limits().Reply + kListingLine * msgCount_,
                [&](std::uint16_t number, std::string_view id) { ids[number - 1u] = id; });
    return ids;
}

std::optional<std::vector<std::uint64_t>> TLumoPOP::ListSizes()
{
    std::string reply;
    if (!Command("LIST", reply)) {
        ProtocolFailed(kStatusRejected);
        return std::nullopt;
    }
    std::vector<std::uint64_t> sizes(msgCount_);
    ReadListing(Limits().Reply + kListingLine * msgCount_, [&](std::uint16_t number, std::string_view size) {
        const std::optional<std::uint64_t> value = mail::wire::ParseNumber(size, kMaxNumber);
        if (!value)
            FailProtocol("sent \"" + std::string(size.substr(0, 40)) + "\" as a message size");
        sizes[number - 1u] = *value;
    });
    return sizes;
}

void TLumoPOP::SendCommands(const std::vector<std::string>& commands)
{
    std::string text;
    for (const std::string& command : commands)
        text.append(command).append("\r\n");
    StartDeadline();
    SendText(text);
}

bool TLumoPOP::ReadStatus(std::uint64_t announcedBytes)
{
    StartDeadline(announcedBytes);
    std::string reply;
    ReadReply(reply);
    return !failed_;
}

std::string TLumoPOP::ReadText()
{
    return ReadDotText(Limits().Message);
}

std::vector<std::uint16_t> TLumoPOP::DeleteMessages(const std::vector<std::uint16_t>& numbers, bool pipelined)
{
    RequireConnection("Not connected.");
    std::vector<std::uint16_t> refused;
    const std::size_t window = pipelined ? kPipelineWindow : 1;
    for (std::size_t at = 0; at < numbers.size() && !cancelled_; at += window) {
        const std::size_t end = std::min(numbers.size(), at + window);
        std::vector<std::string> commands;
        for (std::size_t i = at; i < end; ++i)
            commands.push_back("DELE " + std::to_string(numbers[i]));
        SendCommands(commands);
        for (std::size_t i = at; i < end; ++i) {
            if (!ReadStatus()) {
                failed_ = false;
                refused.push_back(numbers[i]);
                RaiseError(this, kDeleteRejected, lastReplyText_);
                continue;
            }
            deleted_.insert(numbers[i]);
            if (msgCount_ > 0)
                --msgCount_;
            if (OnDelete)
                OnDelete(this, numbers[i]);
        }
    }
    return refused;
}

void TLumoPOP::UpgradeToTls()
{
    // The capabilities come as lines up to a lone ".", one capability a line.
    bool offered = false;
    std::string reply;
    if (Command("CAPA", reply)) {
        const std::vector<std::string> lines = ReadMultiLine();
        offered = mail::wire::FindCapability(mail::wire::CapaCapabilities(lines), "STLS") != nullptr;
    }
    if (!offered)
        FailUpgrade("does not offer STLS; no login without encryption");
    if (!Command("STLS", reply))
        FailUpgrade("refused STLS (" + lastReplyText_ + ")");
    UpgradeConnection();
}

std::vector<std::string> TLumoPOP::ReadMultiLine()
{
    std::vector<std::string> lines;
    std::size_t held = 0;
    for (;;) {
        std::string line = ReadLine();
        const std::optional<std::string_view> content = mail::wire::Unstuffed(line);
        if (!content)
            return lines;
        held += line.size() + 2;
        if (held > Limits().Reply)
            FailLimit("a multi-line reply", Limits().Reply);
        lines.emplace_back(*content);
    }
}

void TLumoPOP::SendCommand(const std::string& command, std::uint64_t announcedBytes)
{
    StartDeadline(announcedBytes);
    SendText(command + "\r\n");
}

void TLumoPOP::ReadReply(std::string& text)
{
    // A reply is its status line, read whole however it arrives: the rest of
    // a long line is never mistaken for the answer to the next command.
    const std::string line = ReadLine();
    const mail::wire::Pop3Status status = mail::wire::ParsePop3Status(line);
    text = line + "\r\n";
    lastReplyStatus_ = status.Status;
    lastReplyText_ = status.Text;
    failed_ = !status.Positive;
    RaiseReceived(text);
}

bool TLumoPOP::Command(const std::string& command, std::string& reply)
{
    SendCommand(command);
    ReadReply(reply);
    return !failed_;
}

std::uint64_t TLumoPOP::ReplyNumber(std::size_t word, std::uint64_t absent, const char* what)
{
    const std::string_view text = mail::wire::Word(lastReplyText_, word);
    if (text.empty())
        return absent;
    const std::optional<std::uint64_t> number = mail::wire::ParseNumber(text, kMaxNumber);
    if (!number)
        FailProtocol("sent \"" + std::string(text.substr(0, 40)) + "\" as a " + what);
    return *number;
}

void TLumoPOP::ProtocolFailed(std::int32_t code)
{
    failed_ = true;
    deleted_.clear();
    CloseConnection();
    RaiseError(this, code, lastReplyText_);
}

void TLumoPOP::SocketFailed(int errorCode, const std::string& text)
{
    failed_ = true;
    deleted_.clear();
    lastReplyText_ = text;
    CloseConnection();
    RaiseError(&Socket(), errorCode, text);
}

void TLumoPOP::RequireConnection(const char* message) const
{
    if (!Connected())
        throw platform::Error(message);
}

void TLumoPOP::ReportProgress(std::uint16_t percent)
{
    if (OnRetrieveProgress)
        OnRetrieveProgress(this, percent);
}
