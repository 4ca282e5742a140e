#pragma once

#include "platform/ByteStream.h"
#include "platform/TlsSession.h"

#include <memory>
#include <string>

namespace platform {

// The blocking TCP client socket: a host name is looked up with getaddrinfo
// (IPv4 and IPv6, each address tried in turn), a numeric address is used
// directly. Connecting, reading and writing each wait at most Timeout(), so a
// server that accepts and then falls silent cannot hold the caller for ever.
// With TLS (SetTls) the same time-out holds for every step of the handshake.
class ClientSocket final : public ByteStream {
public:
    ClientSocket();
    ~ClientSocket() override;

    void Open() override;
    void Close() override;
    bool Connected() const override { return fd_ >= 0; }
    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view bytes) override;
    void StartTls() override;
    bool Encrypted() const override { return session_ != nullptr; }
    std::optional<TlsCertificate> PeerCertificate() const override { return certificate_; }
    void Interrupt() override;
    // Whether the open connection sends small writes at once (TCP_NODELAY),
    // as the system reports it.
    bool NoDelay() const;

private:
    // The TLS handshake over the connected socket; on failure the connection
    // is closed, so that it can never go on in plain text.
    void Handshake();
    // Waits as a TLS step asks; fails on time-out.
    void WaitForTls(TlsSession::Step step);
    // Closes the connection and fails with the TLS failure.
    [[noreturn]] void FailTls(const TlsFailure& failure);
    // Waits until the socket is ready for the given poll events; false on
    // time-out. An interruption fails at once.
    bool WaitFor(short events) const;
    // Fails with errno's code and the system's text for that code.
    [[noreturn]] void FailWithErrno(int errorCode, const std::string& action) const;

    int fd_ = -1;
    // Signalled by Interrupt(); never reset, so that once interrupted every
    // wait fails.
    int wake_ = -1;
    bool announced_ = false;  // the connect event has been raised
    std::unique_ptr<TlsSession> session_;
    std::optional<TlsCertificate> certificate_;  // of the last handshake, kept after closing
};

// The local machine's host name, as the system reports it.
std::string LocalHostName();

}  // namespace platform
