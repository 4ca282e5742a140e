#pragma once

#include "platform/TlsSettings.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// Why a TLS step failed: an errno-style code for the error event and a text
// that names the server and the reason.
class TlsFailure : public std::runtime_error {
public:
    TlsFailure(int errorCode, const std::string& text) : std::runtime_error(text), errorCode_(errorCode) {}
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

// One TLS client session (OpenSSL) over a connected non-blocking socket. It
// never waits itself: each step says whether it needs the socket readable or
// writable first, and the caller waits with its own time-out. The socket is
// written with MSG_NOSIGNAL, so a server that goes away cannot kill the
// process with SIGPIPE.
class TlsSession {
public:
    enum class Step { Done, WantRead, WantWrite };

    // peer is "host:port" for messages. The certificate is checked against
    // host (a name) or address (a numeric IP address checked as an IP),
    // whichever is not empty, unless settings.Verify is off. Throws
    // TlsFailure when the CA file cannot be read.
    TlsSession(int fd, const TlsSettings& settings, const std::string& host, const std::string& address,
               const std::string& peer);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Throws TlsFailure for a refused certificate, a failed handshake or a
    // server that closed the connection during it.
    Step Handshake();
    // got is set when the step is Done; throws TlsFailure when the connection
    // broke or the server closed it.
    Step Read(char* buffer, std::size_t size, std::size_t& got);
    Step Write(const char* bytes, std::size_t size, std::size_t& written);
    // Sends the close notification without waiting for the answer.
    void Shutdown();
    // The server's certificate once the handshake is done; nothing when it showed none.
    std::optional<TlsCertificate> PeerCertificate() const;

private:
    // The step for an SSL_get_error code, or throws with what went wrong.
    Step Classify(int result, const char* during);

    struct State;
    std::unique_ptr<State> state_;
    std::string peer_;
};

}  // namespace platform
