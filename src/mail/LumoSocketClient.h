#pragma once

#include "mail/LumoUtil.h"
#include "platform/ByteStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
// through the error path instead of holding the worker for ever.
class TLumoSocketClient {
public:
    std::string Host;  // a host name, or a dotted numeric address used as it is
    std::string Port;  // decimal; text that does not convert selects the protocol's port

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

    bool Connected() const { return connected_; }
    bool Failed() const { return failed_; }
    bool Cancelled() const { return cancelled_; }
    // Asks the running operation to stop at its next check; may be called from another thread.
    void Cancel() { cancelled_ = true; }

    platform::ByteStream& Socket() { return *stream_; }

protected:
    TLumoSocketClient(std::unique_ptr<platform::ByteStream> stream, std::uint16_t defaultPort);

    // Hands port and host to the stream and opens it. A failure has already
    // gone through the error path (the stream's error event); it is caught here
    // and gives false with Failed set.
    bool OpenConnection();
    void CloseConnection();
    // Writes the whole text and raises OnSendTextToSocket with it.
    void SendText(const std::string& text);
    // One blocking read of at most maxBytes, appended to text.
    void ReadSome(std::string& text, std::size_t maxBytes);
    void RaiseReceived(const std::string& text);
    void RaiseError(void* sender, std::int32_t code, const std::string& text);
    // Encrypts the connection after the server's go-ahead. Anything read
    // beyond the go-ahead came before the handshake and cannot be trusted:
    // with readBeyond set the connection fails instead.
    void UpgradeConnection(bool readBeyond);
    // Fails a connection whose upgrade to TLS cannot be had, through the
    // connection's error path, and throws platform::SocketError.
    [[noreturn]] void FailUpgrade(const std::string& reason);

    // The error path of a connection failure (refused, no such host, time-out,
    // the server closing the connection); the stream throws SocketError after it.
    virtual void SocketFailed(int errorCode, const std::string& text) = 0;
    // The client's event for a closed connection (OnDisconnect or OnQuit).
    virtual TNotifyEvent& DisconnectEvent() = 0;

    bool failed_ = false;
    std::atomic<bool> cancelled_{false};

private:
    std::unique_ptr<platform::ByteStream> stream_;
    std::uint16_t defaultPort_;
    bool connected_ = false;
};

// The port number in text, or fallback when the text is not a port number.
std::uint16_t PortFromText(const std::string& text, std::uint16_t fallback);

}  // namespace mail
