#pragma once

#include "platform/TlsSettings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The connection a protocol client talks through: where to connect, open and
// close, blocking reads and writes with a time-out, and the events a client
// wires up. The real one is ClientSocket; tests put a scripted server behind
// the same interface.
//
// Every failure (no such host, refused connection, time-out, the server closing
// the connection in the middle of a reply) first raises the error event with
// the system's error code (errno; for a failed host lookup the resolver's
// EAI_ code) and then throws SocketError with the system's text.
class ByteStream {
public:
    struct Events {
        std::function<void()> lookup;      // before a host name is looked up
        std::function<void()> connecting;  // after the lookup, before connecting
        std::function<void()> connect;     // the connection is open
        std::function<void()> disconnect;  // the connection was closed
        std::function<void(int errorCode, const std::string& text)> error;
    };

    static constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

    ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    virtual ~ByteStream() = default;

    void SetEvents(Events events) { events_ = std::move(events); }

    // A host name to be looked up; clears the numeric address.
    void SetHost(std::string name)
    {
        host_ = std::move(name);
        address_.clear();
    }
    // A numeric address used as it is; clears the host name.
    void SetAddress(std::string address)
    {
        address_ = std::move(address);
        host_.clear();
    }
    void SetPort(std::uint16_t port) { port_ = port; }
    const std::string& Host() const { return host_; }
    const std::string& Address() const { return address_; }
    std::uint16_t Port() const { return port_; }

    // How long one connect, read or write may wait before it fails.
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // Encryption of the connection: with TlsMode::Implicit, Open encrypts
    // from the first byte; with TlsMode::StartTls the client calls StartTls
    // after the server's go-ahead.
    void SetTls(TlsSettings settings) { tls_ = std::move(settings); }
    const TlsSettings& Tls() const { return tls_; }

    virtual void Open() = 0;
    // Closes an open connection and raises the disconnect event; does nothing otherwise.
    virtual void Close() = 0;
    virtual bool Connected() const = 0;
    // Blocks until at least one byte has arrived and returns how many were
    // stored (1 to size). A server that closed the connection is a failure.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
    // Sends all of the bytes.
    virtual void Write(std::string_view bytes) = 0;
    // Turns the open plain connection into a TLS connection now, checking the
    // server's certificate as Tls() says. A failure (a refused certificate, a
    // broken handshake, bytes the server sent before the handshake) goes the
    // usual way: the error event, then SocketError. A stream that cannot
    // encrypt fails so.
    virtual void StartTls();
    virtual bool Encrypted() const { return false; }
    // The certificate of the last successful TLS handshake of this
    // connection; nothing before one.
    virtual std::optional<TlsCertificate> PeerCertificate() const { return std::nullopt; }
    // May be called from any thread: a connect, read or write that is waiting
    // fails at once, and so does every later one. This is how a stopping
    // program gets a worker away from a silent server without waiting out the
    // time-out.
    virtual void Interrupt() {}

    // "host:port" (or "address:port") for messages.
    std::string PeerName() const;

protected:
    // The events a client wired up, for a stream that hands them on to another.
    const Events& WiredEvents() const { return events_; }
    void RaiseLookup() const { Raise(events_.lookup); }
    void RaiseConnecting() const { Raise(events_.connecting); }
    void RaiseConnect() const { Raise(events_.connect); }
    void RaiseDisconnect() const { Raise(events_.disconnect); }
    // Raises the error event, then throws SocketError(text, errorCode).
    [[noreturn]] void Fail(int errorCode, const std::string& text) const;

private:
    static void Raise(const std::function<void()>& event)
    {
        if (event)
            event();
    }

    Events events_;
    std::string host_;
    std::string address_;
    std::uint16_t port_ = 0;
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    TlsSettings tls_;
};

}  // namespace platform
