#include "mail/LumoSMTP.h"

#include "mail/LumoCommandText.h"
#include "mail/LumoMIME.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace {

constexpr std::uint16_t kDefaultPort = 25;
// The longest AUTH line that carries its first message (RFC 4954, 12288
// octets with CR LF); a longer one waits for the server's go-ahead.
constexpr std::size_t kMaxAuthLine = 12286;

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

// The size of the message text as it goes out, and whether it holds bytes
// of 128 and above.
std::pair<std::uint64_t, bool> Measure(const std::vector<std::string>& lines)
{
    std::uint64_t size = 0;
    bool eightBit = false;
    for (const std::string& line : lines) {
        size += line.size() + 2;
        eightBit = eightBit || std::any_of(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; });
    }
    return {size, eightBit};
}

}  // namespace

TLumoSMTP::TLumoSMTP() : TLumoSMTP(std::make_unique<platform::ClientSocket>())
{
}

TLumoSMTP::TLumoSMTP(std::unique_ptr<platform::ByteStream> stream) : TLumoSocketClient(std::move(stream), kDefaultPort)
{
}

void TLumoSMTP::Connect()
{
    capabilities_.clear();
    sizeLimit_ = 0;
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
        // After an upgrade the server is asked for its capabilities anew.
        if (Hello(name) && NeedAuth)
            SignIn();
    } catch (const platform::SocketError&) {
        return;  // the error path has run; Failed() tells the caller
    }
    if (failed_)
        ProtocolFailed();
    cancelled_ = false;
}

void TLumoSMTP::SignIn()
{
    using Kind = mail::sasl::ServerTurn::Kind;
    const mail::sasl::Choice choice = ChooseSignIn(
        mail::sasl::Protocol::Smtp, mail::sasl::OfferedMechanisms(mail::sasl::Protocol::Smtp, capabilities_));
    if (!choice.error.empty()) {
        failed_ = true;
        lastReplyCode_.clear();
        lastReplyText_ = choice.error;
        return;
    }
    const bool signedIn =
        Authenticate(choice.mechanism, "AUTH " + choice.mechanism, kMaxAuthLine, UserName, Password, [this] {
            ReadReply();
            if (lastReplyCode_ == "334") {
                // The challenge is the whole line after the code, however long.
                const std::string& line = replyLines_.back();
                return mail::sasl::ServerTurn{Kind::Challenge, line.size() > 4 ? line.substr(4) : std::string()};
            }
            return mail::sasl::ServerTurn{lastReplyCode_ == "235" ? Kind::Success : Kind::Failure, lastReplyText_};
        });
    failed_ = !signedIn;
    if (!signedIn && !SignInError().empty())
        lastReplyText_ = SignInError();
}

bool TLumoSMTP::Hello(const std::string& name)
{
    SendCommand("EHLO " + name);
    if (Expect("250")) {
        capabilities_ = mail::wire::EhloCapabilities(replyLines_);
        if (const mail::wire::Capability* size = mail::wire::FindCapability(capabilities_, "SIZE")) {
            // "SIZE" alone, or "SIZE 0", announces no fixed maximum.
            const std::string_view limit = mail::wire::Word(size->Params, 1);
            const std::optional<std::uint64_t> value =
                limit.empty() ? std::optional<std::uint64_t>(0) : mail::wire::ParseNumber(limit, UINT64_MAX / 2);
            if (!value)
                FailProtocol("announced \"" + std::string(limit.substr(0, 40)) + "\" as its SIZE");
            sizeLimit_ = *value;
        }
        return true;
    }
    // A server that knows no EHLO is greeted the old way; signing in needs EHLO.
    if (NeedAuth)
        return false;
    SendCommand("HELO " + name);
    return Expect("250");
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

    const auto [size, eightBit] = Measure(message.RawMail);
    if (sizeLimit_ != 0 && size > sizeLimit_) {
        // The server would take the whole text only to refuse it.
        failed_ = true;
        lastReplyCode_ = "552";
        lastReplyText_ = "The message of " + std::to_string(size) + " bytes is larger than the limit of " +
                         std::to_string(sizeLimit_) + " bytes that " + Socket().PeerName() + " announced (SIZE)";
        RaiseError(this, 552, lastReplyText_);
        return true;
    }
    std::string parameters;
    if (FindCapability(capabilities_, "SIZE"))
        parameters += " SIZE=" + std::to_string(size);
    if (eightBit && FindCapability(capabilities_, "8BITMIME"))
        parameters += " BODY=8BITMIME";

    if (OnBeforeSend)
        OnBeforeSend(this);
    lastPercent_ = 0;
    for (const std::string* group : {&message.SendTo, &message.CC, &message.BCC}) {
        const TransactionResult result =
            Transaction(sender + ">" + parameters, Recipients(*group), message.RawMail, size);
        if (result < 0) {
            RefuseMessage();
            return true;
        }
        // A cancelled message is not sent; the remaining groups would only
        // meet the closed connection.
        if (result == kCancelled) {
            ProtocolFailed();
            return false;
        }
    }
    if (lastPercent_ < 100)
        ReportProgress(100);
    if (OnAfterSend)
        OnAfterSend(this);
    return true;
}

TLumoSMTP::TransactionResult TLumoSMTP::Transaction(const std::string& envelope,
                                                    const std::vector<std::string>& recipients,
                                                    const std::vector<std::string>& lines, std::uint64_t size)
{
    if (recipients.empty())
        return kDone;
    // With PIPELINING the envelope goes out as one group and the replies are
    // read after it, each checked in turn. DATA joins the group only for a
    // single recipient: after a refused recipient beside accepted ones, an
    // accepted DATA could only be ended by delivering something to them.
    const bool ahead = mail::wire::FindCapability(capabilities_, "PIPELINING") != nullptr;
    const bool dataAhead = ahead && recipients.size() == 1;
    Refusal refusal;
    SendCommand("MAIL FROM:<" + envelope);
    if (!ahead && !Check("250", kMailRefused, refusal))
        return Refused(refusal);
    for (const std::string& recipient : recipients) {
        SendCommand("RCPT TO:<" + recipient + ">");
        if (!ahead && !Check("250", kRecipientRefused, refusal))
            return Refused(refusal);
    }
    if (dataAhead)
        SendCommand("DATA");
    if (ahead) {
        Check("250", kMailRefused, refusal);
        for (std::size_t n = 0; n < recipients.size(); ++n)
            Check("250", kRecipientRefused, refusal);
    }
    if (!dataAhead) {
        if (refusal.Result != kDone)
            return Refused(refusal);
        SendCommand("DATA");
    }
    const bool accepted = Check("354", kDataRefused, refusal);
    if (refusal.Result != kDone) {
        if (accepted) {
            // DATA went ahead of a refused envelope and the server still took
            // it; with no recipient accepted, a lone dot ends the empty
            // transaction (RFC 2920).
            SendCommand(".");
            ReadReply();
        }
        return Refused(refusal);
    }

    StartDeadline(size);
    std::uint16_t threshold = SendProgressStep;
    const std::size_t count = lines.size();
    for (std::size_t k = 1; k <= count; ++k) {
        QueueLine(lines[k - 1]);
        const auto percent = static_cast<std::uint16_t>((k * 200 + count) / (2 * count));
        if (percent >= threshold) {
            ReportProgress(percent);
            threshold = static_cast<std::uint16_t>(threshold + SendProgressStep);
        }
        if (cancelled_)
            return kCancelled;  // the server never gets the terminating dot
    }
    // Leaves in one write with the end of the text.
    QueueText("\r\n.\r\n");
    if (!Check("250", kTextRefused, refusal))
        return Refused(refusal);
    // An accepted message ends its transaction; the next MAIL needs no RSET.
    ReportProgress(100);
    return kDone;
}

bool TLumoSMTP::Check(const char* code, TransactionResult ifRefused, Refusal& refusal)
{
    const bool accepted = Expect(code);
    if (!accepted && refusal.Result == kDone)
        refusal = {ifRefused, lastReplyCode_, lastReplyText_};
    return accepted;
}

TLumoSMTP::TransactionResult TLumoSMTP::Refused(const Refusal& refusal)
{
    // The first refusal is what the message failed by, whatever came after it.
    failed_ = true;
    lastReplyCode_ = refusal.Code;
    lastReplyText_ = refusal.Text;
    return refusal.Result;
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
    if (!FindCapability(mail::wire::EhloCapabilities(replyLines_), "STARTTLS"))
        FailUpgrade("does not offer STARTTLS; no login without encryption");
    SendCommand("STARTTLS");
    if (!Expect("220"))
        FailUpgrade("refused STARTTLS (" + lastReplyCode_ + " " + lastReplyText_ + ")");
    UpgradeConnection();
    return true;
}

void TLumoSMTP::SendCommand(const std::string& command)
{
    StartDeadline();
    QueueLine(command);
}

void TLumoSMTP::ReadReply()
{
    // Lines are read whole, up to a line whose code is followed by a blank
    // (or stands alone); a line shorter than a code continues the reply.
    replyLines_.clear();
    std::size_t held = 0;
    for (;;) {
        std::string line = ReadLine();
        held += line.size() + 2;
        if (held > Limits().Reply)
            FailLimit("a multi-line reply", Limits().Reply);
        const mail::wire::SmtpLine parsed = mail::wire::ParseSmtpLine(line);
        lastReplyCode_ = parsed.Code;
        lastReplyText_ = parsed.Text;
        replyLines_.push_back(std::move(line));
        if (parsed.Last)
            break;
    }
    RaiseReceived(replyLines_.back());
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
