/*
 * Owns the client's byte stream and carries every byte between a protocol client and it. Outgoing
 * text gathers in queued_ and is written in blocks of kWriteBlock, before each read, or at once
 * through SendText. Incoming bytes collect in received_, from which ReadLine, ReadDotText and
 * ReadBytes take whole units, each checked against a cap. Each command gets a deadline from
 * StartDeadline that is checked before every write and read. Each failure ends in FailConnection,
 * which runs the client's SocketFailed and then throws platform::SocketError.
 */
#include "mail/LumoSocketClient.h"

#include "mail/LumoMsgText.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <charconv>

namespace mail {

namespace {

// "64 KiB", "1 MiB" or a count of bytes.
std::string SizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024;
    // The zero test keeps 0 from reading "0 MiB"; for example 65536 gives "64 KiB", 1048576 gives
    // "1 MiB" and 1500 gives "1500 bytes".
    if (bytes != 0 && bytes % (kKiB * kKiB) == 0)
        return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
    if (bytes != 0 && bytes % kKiB == 0)
        return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::uint16_t PortFromText(const std::string& text, std::uint16_t fallback)
{
    const std::string_view digits = msgtext::Trim(text);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Every character must convert and the value must lie in 1..65535, so "25x", "0" and "70000"
    // all give the fallback.
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return fallback;
    return static_cast<std::uint16_t>(value);
}

TLumoSocketClient::TLumoSocketClient(std::unique_ptr<platform::ByteStream> stream, std::uint16_t defaultPort)
    : Port(std::to_string(defaultPort)), stream_(std::move(stream)), defaultPort_(defaultPort)
{
    // The stream reports through these callbacks; connected_ follows its connect and disconnect
    // events rather than the calls made here.
    platform::ByteStream::Events events;
    events.lookup = [this] {
        if (OnLookup)
            OnLookup(this, *stream_);
    };
    events.connecting = [this] {
        if (OnConnecting)
            OnConnecting(this, *stream_);
    };
    events.connect = [this] {
        connected_ = true;
        if (OnConnect)
            OnConnect(stream_.get());
    };
    events.disconnect = [this] {
        connected_ = false;
        if (TNotifyEvent& event = DisconnectEvent())
            event(stream_.get());
    };
    // A stream error goes to the protocol client's own error path.
    events.error = [this](int code, const std::string& text) { SocketFailed(code, text); };
    stream_->SetEvents(std::move(events));
}

bool TLumoSocketClient::OpenConnection()
{
    stream_->SetPort(PortFromText(Port, defaultPort_));
    if (lumo_IsIPAddress(Host))
        stream_->SetAddress(Host);
    else
        stream_->SetHost(Host);
    failed_ = false;
    // Bytes left from an earlier connection would otherwise be read as the new server's greeting.
    received_.Clear();
    StartDeadline();
    try {
        stream_->Open();
    } catch (const platform::Error&) {
        failed_ = true;
        return false;
    }
    // Open can return without the connect event having fired; only that event makes this true.
    return connected_;
}

void TLumoSocketClient::CloseConnection()
{
    // Dropping buffered and queued text keeps the next connection from sending or reading the old
    // one's bytes.
    received_.Clear();
    queued_.clear();
    stream_->Close();
    connected_ = false;
}

void TLumoSocketClient::SendText(const std::string& text)
{
    QueueText(text);
    FlushText();
}

void TLumoSocketClient::QueueText(std::string_view text)
{
    queued_.append(text);
    if (OnSendTextToSocket)
        OnSendTextToSocket(this, std::string(text));
    if (queued_.size() >= kWriteBlock)
        FlushText();
}

void TLumoSocketClient::QueueLine(std::string_view line)
{
    queued_.append(line);
    queued_.append("\r\n");
    if (OnSendTextToSocket)
        OnSendTextToSocket(this, std::string(line) + "\r\n");
    if (queued_.size() >= kWriteBlock)
        FlushText();
}

void TLumoSocketClient::FlushText()
{
    if (queued_.empty())
        return;
    CheckDeadline();
    // Taken out first: a failing write closes the connection, which drops
    // whatever is queued.
    std::string text;
    text.swap(queued_);
    stream_->Write(text);
    text.clear();
    // Text queued while the write ran, for example by an event, is kept; otherwise the emptied
    // string, with its capacity, becomes the buffer again.
    if (queued_.empty())
        queued_.swap(text);  // keeps the buffer's capacity for the next block
}

void TLumoSocketClient::StartDeadline(std::uint64_t announcedBytes)
{
    // For a 1 MiB message, 1048576 / 16384 adds 64 s to the 300 s, so 364 s; the integer division
    // means sizes under 16 KiB add nothing.
    allowed_ = kCommandTime + std::chrono::seconds(announcedBytes / kBytesPerSecond);
    deadline_ = clock_() + allowed_;
}

std::string TLumoSocketClient::ReadLine(std::size_t cap)
{
    for (;;) {
        if (std::optional<std::string> line = received_.TakeLine()) {
            if (line->size() > cap)
                FailLimit("a line", cap);
            return std::move(*line);
        }
        // Without a complete line, a buffer already past the cap fails before reading more, so a
        // server sending no line end cannot fill memory.
        if (received_.Pending() > cap)
            FailLimit("a line", cap);
        Receive();
    }
}

std::string TLumoSocketClient::ReadDotText(std::uint64_t cap)
{
    std::string text;
    while (!received_.TakeDotText(text)) {
        // Checked on each pass as well as at the end, so an endless text stops once it passes the
        // cap.
        if (text.size() > cap)
            FailLimit("a message", cap);
        Receive();
    }
    if (text.size() > cap)
        FailLimit("a message", cap);
    return text;
}

std::string TLumoSocketClient::ReadBytes(std::size_t count)
{
    // No cap here; count must already have been checked by the caller.
    while (received_.Pending() < count)
        Receive();
    return received_.TakeBytes(count);
}

void TLumoSocketClient::Receive()
{
    // The server answers only what it has been sent.
    FlushText();
    CheckDeadline();
    // Reads of the 64 KiB class: a large message takes few system calls.
    char block[64 * 1024];
    const std::size_t got = stream_->Read(block, sizeof block);
    received_.Append(std::string_view(block, got));
}

void TLumoSocketClient::CheckDeadline()
{
    // The deadline is only checked between reads and writes; a read that is already waiting is not
    // cut short by it.
    if (clock_() > deadline_)
        FailConnection(ETIMEDOUT, "Time-out: " + stream_->PeerName() + " did not finish one command within the " +
                                      std::to_string(allowed_.count()) + " s allowed; connection closed");
}

void TLumoSocketClient::RaiseReceived(const std::string& text)
{
    if (OnReceiveTextFromSocket)
        OnReceiveTextFromSocket(this, text);
}

void TLumoSocketClient::RaiseError(void* sender, std::int32_t code, const std::string& text)
{
    if (OnError)
        OnError(sender, code, text);
}

void TLumoSocketClient::UpgradeConnection()
{
    if (ReadAhead())
        FailUpgrade("sent more after its go-ahead for TLS (an injection?); connection closed");
    stream_->StartTls();
}

void TLumoSocketClient::FailUpgrade(const std::string& reason)
{
    FailConnection(EPROTO, "TLS error: " + stream_->PeerName() + " " + reason);
}

void TLumoSocketClient::FailLimit(const std::string& what, std::uint64_t cap)
{
    FailConnection(EMSGSIZE, "Protocol error: " + stream_->PeerName() + " sent " + what + " longer than " +
                                 SizeText(cap) + ", the limit; connection closed");
}

void TLumoSocketClient::FailProtocol(const std::string& reason)
{
    FailConnection(EPROTO, "Protocol error: " + stream_->PeerName() + " " + reason + "; connection closed");
}

sasl::Choice TLumoSocketClient::ChooseSignIn(sasl::Protocol protocol,
                                             const std::optional<std::vector<std::string>>& offered)
{
    sasl::Choice choice =
        sasl::Choose(protocol, {AuthMethod, !AccessToken.empty(), stream_->Encrypted(), AllowPlainAuth}, offered);
    signInError_ = choice.error;
    if (!choice.mechanism.empty())
        signInMechanism_ = choice.mechanism;
    else if (choice.error.empty())
        signInMechanism_ = protocol == sasl::Protocol::Pop3 ? "USER/PASS" : "LOGIN command";
    else
        signInMechanism_.clear();
    return choice;
}

bool TLumoSocketClient::Authenticate(const std::string& mechanism, const std::string& command, std::size_t initialLimit,
                                     const std::string& user, const std::string& password,
                                     const std::function<sasl::ServerTurn()>& read)
{
    const std::unique_ptr<sasl::Mechanism> chosen =
        sasl::MakeMechanism(mechanism, {user, password, AccessToken}, SaslNonce);
    const sasl::Outcome outcome = sasl::Exchange(
        *chosen, command, initialLimit,
        [this](const std::string& line) {
            // Every line the exchange sends gets a fresh deadline and is written at once, because
            // the server's answer is read next.
            StartDeadline();
            SendText(line + "\r\n");
        },
        read);
    signInError_ = outcome.reason;
    return outcome.signedIn;
}

void TLumoSocketClient::FailConnection(int errorCode, const std::string& text)
{
    received_.Clear();
    queued_.clear();
    // Parking the deadline at its maximum keeps a flush or read made from the error path from
    // raising a second time-out before the next StartDeadline.
    deadline_ = std::chrono::steady_clock::time_point::max();
    // The client's error path runs first, so OnError has been raised before the exception reaches
    // the caller.
    SocketFailed(errorCode, text);
    throw platform::SocketError(text, errorCode);
}

}  // namespace mail
