#include "mail/LumoSMTP.h"

#include "mail/LumoCommandText.h"
#include "mail/LumoMIME.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include <charconv>
#include <ctime>

namespace {

constexpr std::size_t kReadSize = 1024;
constexpr std::uint16_t kDefaultPort = 25;

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// Recipients of one group, without the empty entries a stray comma leaves.
std::vector<std::string> Recipients(const std::string& list)
{
    std::vector<std::string> recipients;
    for (std::string& address : lumo_CleanUpAddresses(list))
        if (!address.empty())
            recipients.push_back(std::move(address));
    return recipients;
}

std::string GreetingName()
{
    const std::string name = platform::LocalHostName();
    // A host name that would break the HELO line is not sent; the loopback
    // literal stands in.
    if (name.empty() || !lumo_IsOneLine(name) || name.find(' ') != std::string::npos)
        return "[127.0.0.1]";
    return lumo_IsIPAddress(name) ? "[" + name + "]" : name;
}

// A user name or password for AUTH LOGIN: Base64 on one line, whatever its
// length (the encoder breaks lines every 76 characters, which would end the
// command early).
std::string LoginLine(const std::string& text)
{
    std::string line = mail::Base64Encode(text);
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
    return line;
}

}  // namespace

TLumoSMTP::TLumoSMTP() : TLumoSMTP(std::make_unique<platform::ClientSocket>()) {}

TLumoSMTP::TLumoSMTP(std::unique_ptr<platform::ByteStream> stream)
    : TLumoSocketClient(std::move(stream), kDefaultPort)
{
}

void TLumoSMTP::Connect()
{
    if (!OpenConnection())
        return;
    try {
        if (!Expect("220")) {
            ProtocolFailed();
            return;
        }
        const std::string name = GreetingName();
        const bool upgrade = Tls().Mode == platform::TlsMode::StartTls;
        if (upgrade && !UpgradeToTls(name)) {
            ProtocolFailed();
            return;
        }
        failed_ = false;
        if (NeedAuth) {
            const std::string user = LoginLine(UserName);
            const std::string password = LoginLine(Password);
            SendCommand("EHLO " + name);
            if (Expect("250")) {
                SendCommand("AUTH LOGIN");
                if (Expect("334")) {
                    SendCommand(user);
                    ReadReply();
                    // Some servers accept the user name alone.
                    if (lastReplyCode_ != "235") {
                        SendCommand(password);
                        Expect("235");
                    }
                }
            }
        } else {
            // After an upgrade the server is asked for its capabilities anew.
            SendCommand((upgrade ? "EHLO " : "HELO ") + name);
            Expect("250");
        }
    } catch (const platform::SocketError&) {
        return;  // the error path has run; Failed() tells the caller
    }
    if (failed_)
        ProtocolFailed();
    cancelled_ = false;
}

bool TLumoSMTP::SendTheMessage(TLumoMsg& message)
{
    if (!Connected())
        throw platform::Error("Not connected.");
    if (message.From.empty())
        throw platform::Error("\"From\" field not specified.");
    if (message.SendTo.empty())
        throw platform::Error("\"SendTo\" field not specified.");
    // Addresses go into MAIL FROM and RCPT TO as they are: one that is not a
    // plain address could add commands or parameters.
    const std::string sender = lumo_ExtractAddress(message.From, false);
    if (!lumo_IsMailbox(message.From))
        throw platform::Error("\"From\" address is not a valid address.");
    for (const std::string* group : {&message.SendTo, &message.CC, &message.BCC})
        if (!lumo_AreEnvelopeAddresses(*group))
            throw platform::Error("Recipient address is not a valid address.");

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    message.Date = lumo_GetInternetDate(local);
    if (message.RawMail.empty())
        message.FillRawMail();
    if (cancelled_)
        return false;

    if (OnBeforeSend)
        OnBeforeSend(this);
    lastPercent_ = 0;
    for (const std::string* group : {&message.SendTo, &message.CC, &message.BCC}) {
        const TransactionResult result = Transaction(sender, Recipients(*group), message.RawMail);
        if (result < 0 && result != kResetRefused) {
            RefuseMessage();
            return true;
        }
        if (result <= 0)
            ProtocolFailed();
        // A cancelled message is not sent; the remaining groups would only
        // meet the closed connection.
        if (result == kCancelled)
            return false;
    }
    if (lastPercent_ < 100)
        ReportProgress(100);
    if (OnAfterSend)
        OnAfterSend(this);
    return true;
}

TLumoSMTP::TransactionResult TLumoSMTP::Transaction(const std::string& sender,
                                                    const std::vector<std::string>& recipients,
                                                    const std::vector<std::string>& lines)
{
    if (recipients.empty())
        return kDone;
    SendCommand("MAIL FROM:<" + sender + ">");
    if (!Expect("250"))
        return kMailRefused;
    for (const std::string& recipient : recipients) {
        SendCommand("RCPT TO:<" + recipient + ">");
        if (!Expect("250"))
            return kRecipientRefused;
    }
    SendCommand("DATA");
    if (!Expect("354"))
        return kDataRefused;

    std::uint16_t threshold = SendProgressStep;
    const std::size_t count = lines.size();
    for (std::size_t k = 1; k <= count; ++k) {
        SendText(lines[k - 1] + "\r\n");
        const auto percent = static_cast<std::uint16_t>((k * 200 + count) / (2 * count));
        if (percent >= threshold) {
            ReportProgress(percent);
            threshold = static_cast<std::uint16_t>(threshold + SendProgressStep);
        }
        if (cancelled_)
            return kCancelled;  // the server never gets the terminating dot
    }
    SendText("\r\n.\r\n");
    if (!Expect("250"))
        return kTextRefused;
    SendCommand("RSET");
    if (!Expect("250"))
        return kResetRefused;
    ReportProgress(100);
    return kDone;
}

void TLumoSMTP::RefuseMessage()
{
    // One refused message must not end the session: the transaction is
    // reset, and the next message goes out on the same connection.
    const std::string code = lastReplyCode_;
    const std::string text = lastReplyText_;
    SendCommand("RSET");
    if (!Expect("250")) {
        ProtocolFailed();
        return;
    }
    lastReplyCode_ = code;
    lastReplyText_ = text;
    failed_ = true;
    std::int32_t number = 0;
    std::from_chars(code.data(), code.data() + code.size(), number);
    RaiseError(this, number, text);
}

void TLumoSMTP::Disconnect()
{
    if (!Connected())
        return;
    if (!cancelled_) {
        try {
            SendCommand("QUIT");
            if (!Expect("221"))
                ProtocolFailed();
        } catch (const platform::SocketError&) {
            // Already reported through the error path.
        }
    }
    CloseConnection();
}

bool TLumoSMTP::UpgradeToTls(const std::string& name)
{
    SendCommand("EHLO " + name);
    if (!Expect("250"))
        return false;
    // "250-STARTTLS" or "250 STARTTLS" among the lines of the reply.
    bool offered = false;
    for (std::size_t at = 0; at < replyLines_.size() && !offered;) {
        const std::size_t end = std::min(replyLines_.find("\r\n", at), replyLines_.size());
        const std::string line = replyLines_.substr(at, end - at);
        offered = line.size() >= 12 && line.compare(0, 3, "250") == 0
                  && Trimmed(line.substr(4)) == std::string_view("STARTTLS");
        at = end + 2;
    }
    if (!offered)
        FailUpgrade("does not offer STARTTLS; no login without encryption");
    SendCommand("STARTTLS");
    if (!Expect("220"))
        FailUpgrade("refused STARTTLS (" + lastReplyCode_ + " " + lastReplyText_ + ")");
    // The go-ahead's last line (its code followed by a blank) must end with
    // the last byte read.
    std::size_t end = 0;
    for (std::size_t at = 0; (end = replyLines_.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (end - at == 3 || (end - at > 3 && replyLines_[at + 3] == ' '))
            break;
    UpgradeConnection(end == std::string::npos || end + 2 != replyLines_.size());
    return true;
}

void TLumoSMTP::SendCommand(const std::string& command)
{
    SendText(command + "\r\n");
}

void TLumoSMTP::ReadReply()
{
    // Lines are taken whole: reading goes on while the text read ends inside
    // a line, and after a line whose code is followed by a hyphen. A bare
    // three-digit code is a last line too.
    std::string pending;
    std::string line;
    replyLines_.clear();
    for (;;) {
        const std::size_t before = pending.size();
        ReadSome(pending, kReadSize);
        replyLines_.append(pending, before);
        const std::size_t end = pending.rfind("\r\n");
        if (end == std::string::npos || end + 2 != pending.size())
            continue;
        const std::size_t start = pending.rfind("\r\n", end == 0 ? 0 : end - 1);
        line = pending.substr(start == std::string::npos || start == end ? 0 : start + 2,
                              end - (start == std::string::npos || start == end ? 0 : start + 2));
        pending.clear();
        lastReplyCode_ = Trimmed(std::string_view(line).substr(0, 3));
        lastReplyText_ = line.size() > 3 ? Trimmed(std::string_view(line).substr(3, 64)) : std::string();
        if (line.size() == 3 || (line.size() > 3 && line[3] == ' '))
            break;
    }
    RaiseReceived(line);
}

bool TLumoSMTP::Expect(const char* code)
{
    ReadReply();
    failed_ = lastReplyCode_ != code;
    return !failed_;
}

void TLumoSMTP::ReportProgress(std::uint16_t percent)
{
    lastPercent_ = percent;
    if (OnSendProgress)
        OnSendProgress(this, percent);
}

void TLumoSMTP::ProtocolFailed()
{
    failed_ = true;
    CloseConnection();
    // A server that is no SMTP server may answer without a numeric code; it is reported as 0.
    std::int32_t code = 0;
    std::from_chars(lastReplyCode_.data(), lastReplyCode_.data() + lastReplyCode_.size(), code);
    RaiseError(this, code, lastReplyText_);
}

void TLumoSMTP::SocketFailed(int errorCode, const std::string& text)
{
    failed_ = true;
    lastReplyText_ = text;
    CloseConnection();
    RaiseError(&Socket(), errorCode, text);
}
