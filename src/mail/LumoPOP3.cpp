#include "mail/LumoPOP3.h"

#include "mail/LumoCommandText.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include <algorithm>

namespace {

constexpr std::size_t kReadSize = 1024;
constexpr std::uint16_t kDefaultPort = 110;
constexpr std::string_view kTerminator = "\r\n.\r\n";
constexpr std::size_t kMaxCapabilities = 64 * 1024;
constexpr std::chrono::milliseconds kQuitWait{10000};

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return std::string(text);
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The message text between the status line and the terminating ".", with the
// byte-stuffing of RFC 1939 undone: a line of more than one character that
// starts with "." loses that dot.
std::string Unstuffed(const std::string& reply)
{
    const std::size_t bodyStart = reply.find("\r\n") + 2;
    const std::size_t terminator = reply.find(kTerminator, bodyStart - 2);
    std::string text;
    text.reserve(terminator + 2 - std::min(terminator + 2, bodyStart));
    std::size_t at = bodyStart;
    while (at < terminator + 2) {
        std::size_t end = reply.find('\n', at);
        end = end == std::string::npos || end > terminator + 1 ? terminator + 2 : end + 1;
        std::string_view line(reply.data() + at, end - at);
        std::string_view content = line.substr(0, line.find_first_of("\r\n"));
        if (content.size() > 1 && content.front() == '.')
            line.remove_prefix(1);
        text.append(line);
        at = end;
    }
    return text;
}

}  // namespace

TLumoPOP::TLumoPOP() : TLumoPOP(std::make_unique<platform::ClientSocket>()) {}

TLumoPOP::TLumoPOP(std::unique_ptr<platform::ByteStream> stream)
    : TLumoSocketClient(std::move(stream), kDefaultPort)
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
    if (Command("USER " + UserId, reply) && Command("PASS " + UserPasswd, reply)) {
        sessionState_ = TSessionState::Transaction;
        return true;
    }
    ProtocolFailed(kLoginRejected);
    return false;
}

void TLumoPOP::Init()
{
    std::string reply;
    if (!Command("STAT", reply)) {
        ProtocolFailed(kStatusRejected);
        return;
    }
    msgCount_ = static_cast<std::uint16_t>(lumo_StrWord2Int(lastReplyText_, 1, 0));
    newMsgCount_ = msgCount_;
    if (Command("LAST", reply)) {
        const auto seen = lumo_StrWord2Int(lastReplyText_, 1, 0);
        newMsgCount_ = static_cast<std::uint16_t>(std::clamp<std::int32_t>(msgCount_ - seen, 0, msgCount_));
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
    Command("LIST " + n, reply);
    const std::int32_t size = lumo_StrWord2Int(lastReplyText_, 2, 100);

    std::string data;
    if (!Command(headersOnly ? "TOP " + n + " 0" : "RETR " + n, data)) {
        // One message the server will not give must not end the session: the
        // messages after it, and the deletions decided before it, still count.
        RaiseError(this, kRetrieveRejected, lastReplyText_);
        return false;
    }
    std::uint16_t threshold = RetrieveProgressStep;
    std::uint16_t percent = 0;
    // The terminator may arrive split over two reads: the last bytes already
    // checked are searched again together with the next block.
    std::size_t searchFrom = 0;
    while (data.find(kTerminator, searchFrom) == std::string::npos) {
        if (cancelled_)
            return false;
        searchFrom = data.size() < kTerminator.size() ? 0 : data.size() - (kTerminator.size() - 1);
        ReadSome(data, kReadSize);
        percent = size <= 0 ? 100
                            : static_cast<std::uint16_t>(std::min<std::uint64_t>(
                                  (data.size() * 200 + static_cast<std::uint64_t>(size)) / (2 * static_cast<std::uint64_t>(size)),
                                  65535));
        if (percent >= threshold) {
            ReportProgress(percent);
            threshold = static_cast<std::uint16_t>(threshold + RetrieveProgressStep);
        }
    }
    if (percent < 100)
        ReportProgress(100);

    if (headersOnly)
        message.SetRawHeaderText(Unstuffed(data));
    else
        message.SetRawMailText(Unstuffed(data));
    message.Size = size;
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

std::string TLumoPOP::RetrieveHeaders(std::uint16_t number)
{
    RequireConnection("Not connected.");
    std::string data;
    if (!Command("TOP " + std::to_string(number) + " 0", data)) {
        ProtocolFailed(kHeadersRejected);
        return {};
    }
    std::size_t searchFrom = 0;
    while (data.find(kTerminator, searchFrom) == std::string::npos) {
        searchFrom = data.size() < kTerminator.size() ? 0 : data.size() - (kTerminator.size() - 1);
        ReadSome(data, kReadSize);
    }
    return data.substr(data.find("\r\n") + 2);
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

std::optional<std::string> TLumoPOP::QueryUIDL(std::uint16_t number)
{
    std::string reply;
    if (!Command("UIDL " + std::to_string(number), reply)) {
        failed_ = false;  // UIDL is optional; a server without it is no failure
        return std::nullopt;
    }
    const std::size_t space = lastReplyText_.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    return lastReplyText_.substr(space + 1);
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
    bool confirmed = false;
    try {
        SendCommand("QUIT");
        // After a cancel the rest of a message may still be on its way; its
        // lines are no answer to QUIT.
        if (!cancelled_) {
            SetTimeout(std::min(timeout, kQuitWait));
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

void TLumoPOP::UpgradeToTls()
{
    // The capabilities come as lines up to a lone ".", one capability a line.
    std::string capabilities;
    bool offered = false;
    if (Command("CAPA", capabilities)) {
        // A server that never ends the list is cut off; it has not offered STLS.
        while (capabilities.find(kTerminator) == std::string::npos && capabilities.size() < kMaxCapabilities)
            ReadSome(capabilities, kReadSize);
        offered = capabilities.find(kTerminator) != std::string::npos
                  && Upper(capabilities).find("\r\nSTLS\r\n") != std::string::npos;
    }
    if (!offered)
        FailUpgrade("does not offer STLS; no login without encryption");
    std::string reply;
    if (!Command("STLS", reply))
        FailUpgrade("refused STLS (" + lastReplyText_ + ")");
    UpgradeConnection(reply.find("\r\n") + 2 != reply.size());
}

void TLumoPOP::SendCommand(const std::string& command)
{
    SendText(command + "\r\n");
}

void TLumoPOP::ReadReply(std::string& text)
{
    // A reply is taken from one read. Should the server's line arrive in
    // pieces, reading goes on until the line is complete, so that the rest of
    // it is never mistaken for the answer to the next command.
    text.clear();
    do
        ReadSome(text, kReadSize);
    while (text.find("\r\n") == std::string::npos && text.size() < kReadSize);
    const std::string_view view = text;
    lastReplyStatus_ = Trimmed(view.substr(0, 4));
    const std::size_t lineEnd = std::min(view.find("\r\n"), view.size());
    lastReplyText_ = lineEnd > 4 ? Trimmed(view.substr(4, lineEnd - 4)) : std::string();
    failed_ = lastReplyStatus_ == "-ERR";
    RaiseReceived(text);
}

bool TLumoPOP::Command(const std::string& command, std::string& reply)
{
    SendCommand(command);
    ReadReply(reply);
    return !failed_;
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
