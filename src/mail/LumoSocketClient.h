#pragma once

#include "mail/LumoUtil.h"
#include "mail/LumoWire.h"
#include "mail/SaslChoice.h"
#include "mail/SaslExchange.h"
#include "platform/ByteStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Events the three protocol clients share. The sender is the component, or
// its byte stream for the events that come from the connection.
using TNotifyEvent = std::function<void(void* sender)>;
using TSocketNotifyEvent = std::function<void(void* sender, platform::ByteStream& socket)>;
using TToFromSocketEvent = std::function<void(void* sender, const std::string& s)>;

namespace mail {

// What TLumoPOP, TLumoSMTP and TLumoIMAP have in common: the connection they
// own, where it goes, its events and the raw sending and reading of text.
// A client's operations block; each connect, read and write waits at most
// Timeout() (60 s unless set), so a silent server fails the running operation
// through the error path instead of holding the worker for ever. A server
// that keeps talking slowly is stopped by a deadline per command: 300 s, and
// for a message one second more per 16 KiB of its announced size. What a
// server sends is held within wire::Limits; past a limit or a deadline the
// connection ends through the error path with platform::SocketError.
class TLumoSocketClient {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kCommandTime{300};
    static constexpr std::uint64_t kBytesPerSecond = 16 * 1024;
    // Queued text is written once this much is waiting.
    static constexpr std::size_t kWriteBlock = 64 * 1024;

    std::string Host;  // a host name, or a dotted numeric address used as it is
    std::string Port;  // decimal; text that does not convert selects the protocol's port

    // How the next sign-in is chosen from the server's offer (see
    // sasl::Choose): nothing keeps the sign-in of old. AccessToken serves the
    // token mechanisms; AllowPlainAuth lets a secret go over a connection
    // without encryption.
    std::optional<sasl::Method> AuthMethod;
    std::string AccessToken;
    bool AllowPlainAuth = false;
    sasl::NonceSource SaslNonce;  // the SCRAM nonce; null for a random one

    TNotifyEvent OnConnect;  // the connection is open (sender: the stream)
    TOnError OnError;
    TSocketNotifyEvent OnLookup;
    TSocketNotifyEvent OnConnecting;
    TToFromSocketEvent OnSendTextToSocket;
    TToFromSocketEvent OnReceiveTextFromSocket;

    TLumoSocketClient(const TLumoSocketClient&) = delete;
    TLumoSocketClient& operator=(const TLumoSocketClient&) = delete;
    virtual ~TLumoSocketClient() = default;

    // Encryption of the next connection. With TlsMode::StartTls the client
    // asks for the upgrade right after the greeting and fails, without
    // sending anything more, when the server does not offer or refuses it;
    // nothing of the login goes out before the connection is encrypted.
    void SetTls(platform::TlsSettings settings) { stream_->SetTls(std::move(settings)); }
    const platform::TlsSettings& Tls() const { return stream_->Tls(); }

    void SetTimeout(std::chrono::milliseconds timeout) { stream_->SetTimeout(timeout); }
    std::chrono::milliseconds Timeout() const { return stream_->Timeout(); }

    void SetLimits(wire::Limits limits) { limits_ = limits; }
    const wire::Limits& Limits() const { return limits_; }
    // The clock the deadlines are measured by (tests put their own).
    void SetClock(SteadyClock clock) { clock_ = std::move(clock); }

    bool Connected() const { return connected_; }
    bool Failed() const { return failed_; }
    bool Cancelled() const { return cancelled_; }
    // Asks the running operation to stop at its next check; may be called from another thread.
    void Cancel() { cancelled_ = true; }

    platform::ByteStream& Socket() { return *stream_; }

    // The sign-in the last connection chose ("SCRAM-SHA-256", "USER/PASS",
    // "LOGIN command"), and why it failed when the client knows more than
    // the server's reply (empty otherwise).
    const std::string& SignInMechanism() const { return signInMechanism_; }
    const std::string& SignInError() const { return signInError_; }

protected:
    TLumoSocketClient(std::unique_ptr<platform::ByteStream> stream, std::uint16_t defaultPort);

    // Hands port and host to the stream and opens it. A failure has already
    // gone through the error path (the stream's error event); it is caught here
    // and gives false with Failed set.
    bool OpenConnection();
    void CloseConnection();
    // Writes the whole text, after whatever was queued, and raises
    // OnSendTextToSocket with it.
    void SendText(const std::string& text);
    // Adds the text to what goes out next and raises OnSendTextToSocket with
    // it. Queued bytes go out in large writes: when kWriteBlock bytes are
    // waiting, before the next read and with SendText, so a command group
    // or the end of a message leaves in one write with what came before it.
    void QueueText(std::string_view text);
    // QueueText of the line and CR LF.
    void QueueLine(std::string_view line);
    void FlushText();
    // Starts the time allowed for the next command; announcedBytes is the
    // size of a message it moves.
    void StartDeadline(std::uint64_t announcedBytes = 0);
    // The next line the server sends, without its CR LF; a line longer than
    // cap ends the connection. Bytes after the line wait for the next read.
    std::string ReadLine(std::size_t cap);
    std::string ReadLine() { return ReadLine(limits_.Line); }
    // The text of a POP3 multi-line reply after its status line, un-stuffed,
    // each line with its CR LF, without the terminating "."; a text longer
    // than cap ends the connection.
    std::string ReadDotText(std::uint64_t cap);
    // Exactly count bytes (an IMAP literal, which the caller has checked
    // against the limit).
    std::string ReadBytes(std::size_t count);
    // True when the server has sent more than was taken so far.
    bool ReadAhead() const { return received_.Pending() != 0; }
    void RaiseReceived(const std::string& text);
    void RaiseError(void* sender, std::int32_t code, const std::string& text);
    // Encrypts the connection after the server's go-ahead. Anything the
    // server sent beyond the go-ahead came before the handshake and cannot be
    // trusted: then the connection fails instead.
    void UpgradeConnection();
    // Fails a connection whose upgrade to TLS cannot be had, through the
    // connection's error path, and throws platform::SocketError.
    [[noreturn]] void FailUpgrade(const std::string& reason);
    // Ends the connection through the error path, naming the server and what
    // it sent past the limit ("a reply line", cap 64 KiB).
    [[noreturn]] void FailLimit(const std::string& what, std::uint64_t cap);
    // Ends the connection through the error path for a reply that breaks
    // the protocol (a number out of range).
    [[noreturn]] void FailProtocol(const std::string& reason);

    // The choice of sign-in for the server's offer (nothing: it announced no
    // list), noted in SignInMechanism, or in SignInError when there is none.
    sasl::Choice ChooseSignIn(sasl::Protocol protocol, const std::optional<std::vector<std::string>>& offered);
    // Runs the SASL exchange of the chosen mechanism with the user's
    // credentials (see sasl::Exchange); false with SignInError set when it
    // fails.
    bool Authenticate(const std::string& mechanism, const std::string& command, std::size_t initialLimit,
                      const std::string& user, const std::string& password,
                      const std::function<sasl::ServerTurn()>& read);

    // The error path of a connection failure (refused, no such host, time-out,
    // the server closing the connection); the stream throws SocketError after it.
    virtual void SocketFailed(int errorCode, const std::string& text) = 0;
    // The client's event for a closed connection (OnDisconnect or OnQuit).
    virtual TNotifyEvent& DisconnectEvent() = 0;

    bool failed_ = false;
    std::atomic<bool> cancelled_{false};

private:
    // One blocking read into the line buffer, within the deadline.
    void Receive();
    void CheckDeadline();
    [[noreturn]] void FailConnection(int errorCode, const std::string& text);

    std::unique_ptr<platform::ByteStream> stream_;
    wire::Limits limits_;
    wire::LineBuffer received_;
    std::string queued_;  // text not yet written
    SteadyClock clock_ = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::chrono::seconds allowed_{0};
    std::uint16_t defaultPort_;
    bool connected_ = false;
    std::string signInMechanism_;
    std::string signInError_;
};

// The port number in text, or fallback when the text is not a port number.
std::uint16_t PortFromText(const std::string& text, std::uint16_t fallback);

}  // namespace mail
