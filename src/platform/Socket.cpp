/*
 * Implements the blocking client stream on a non-blocking descriptor. Every connect, read and
 * write polls with Timeout() together with an eventfd that Interrupt() signals, so any wait can be
 * cut short. Open() resolves the peer, tries each address, runs the handshake at once for implicit
 * TLS, and only then raises the connect event. announced_ records that event, so FailTls can close
 * without a disconnect event when none was announced. Once session_ exists, Read and Write go
 * through it, and its WantRead or WantWrite steps become waits. Every TLS failure closes the
 * socket before the error is raised.
 */
#include "platform/Socket.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Whole seconds are shown as seconds, anything else in milliseconds: 30000 gives "30 s", 1500
// gives "1500 ms".
std::string SecondsText(std::chrono::milliseconds timeout)
{
    const auto ms = timeout.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Waits for events on fd, or for the wake descriptor; retries on signals.
// Returns poll's answer, with ECANCELED as errno when woken.
int PollOrWake(int fd, short events, int wake, std::chrono::milliseconds timeout)
{
    // The wake slot is polled only when wake is valid. A signalled wake wins over a ready fd, so
    // data arriving at the same moment never hides an interrupt.
    pollfd waiting[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int ready;
    do
        ready = poll(waiting, wake >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready > 0 && (waiting[1].revents & POLLIN)) {
        errno = ECANCELED;
        return -1;
    }
    return ready;
}

// Connects one non-blocking socket to one address; returns the socket or -1
// with errno set.
int ConnectOne(const addrinfo& address, std::chrono::milliseconds timeout, int wake)
{
    // The socket is non-blocking from the start, so connect() returns EINPROGRESS and the wait can
    // be bounded by timeout.
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0)
        return -1;
    // The clients write whole command groups and message blocks at once; a
    // short last write (the end of a message) must not wait for the
    // server's delayed acknowledgement of the one before.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    int error = errno;
    // Any other immediate error skips the wait and is returned with the socket closed.
    if (error == EINPROGRESS) {
        const int ready = PollOrWake(fd, POLLOUT, wake, timeout);
        if (ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0) {
            error = errno;
        } else {
            // Writability only says the attempt has finished. SO_ERROR tells whether it succeeded,
            // and 0 means connected.
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
                error = errno;
            if (error == 0)
                return fd;
        }
    }
    close(fd);
    errno = error;
    return -1;
}

}  // namespace

// If eventfd fails, wake_ stays -1 and PollOrWake then polls the socket alone.
ClientSocket::ClientSocket() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ClientSocket::~ClientSocket()
{
    // The session goes first because its BIO writes to fd_, which is closed just after.
    session_.reset();
    if (fd_ >= 0)
        close(fd_);
    if (wake_ >= 0)
        close(wake_);
}

void ClientSocket::Interrupt()
{
    const std::uint64_t one = 1;
    // Adding one to the eventfd counter makes it readable for PollOrWake. The write's result is
    // not checked.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void ClientSocket::Open()
{
    // Any earlier connection is closed first, with its disconnect event. The last certificate is
    // dropped only here, when a new connection starts.
    Close();
    certificate_.reset();
    // A non-empty Host() is looked up by name. Otherwise Address() must be numeric, because
    // AI_NUMERICHOST then forbids any lookup.
    const bool lookUp = !Host().empty();
    if (!lookUp && Address().empty())
        Fail(EDESTADDRREQ, "Socket error: no host or address given to connect to");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (lookUp ? 0 : AI_NUMERICHOST);
    const std::string port = std::to_string(Port());
    if (lookUp)
        RaiseLookup();
    addrinfo* found = nullptr;
    int status = getaddrinfo(lookUp ? Host().c_str() : Address().c_str(), port.c_str(), &hints, &found);
    AddrInfoList addresses(found);
    if (status != 0) {
        // Resolver failures have codes of their own; EAI_SYSTEM keeps errno's.
        const int code = status == EAI_SYSTEM ? errno : status;
        const char* text = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
        Fail(code, std::string("Socket error: cannot ") + (lookUp ? "look up " : "use the address ") + PeerName() +
                       " (" + text + ")");
    }

    RaiseConnecting();
    // This value stays only if the loop body never runs. Otherwise each failure overwrites it, so
    // the reported error is that of the last address tried.
    int error = EHOSTUNREACH;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        fd_ = ConnectOne(*address, Timeout(), wake_);
        if (fd_ >= 0)
            break;
        error = errno;
        // An interrupt stops the search at once instead of trying the remaining addresses.
        if (error == ECANCELED)
            break;
    }
    if (fd_ < 0) {
        // A time-out gets a text with the waited time, such as "within 30 s". Other errors get the
        // generic "cannot connect to" text.
        if (error == ETIMEDOUT)
            Fail(error, "Socket error: no answer from " + PeerName() + " within " + SecondsText(Timeout()) + " (" +
                            std::strerror(error) + ")");
        FailWithErrno(error, "connect to");
    }
    // With implicit TLS the handshake runs before the connect event, so a failure here goes
    // through FailTls while announced_ is still false, and no event is raised.
    if (Tls().Mode == TlsMode::Implicit)
        Handshake();
    announced_ = true;
    RaiseConnect();
}

void ClientSocket::StartTls()
{
    if (fd_ < 0)
        Fail(ENOTCONN, "TLS error: no open connection to encrypt (" + std::string(std::strerror(ENOTCONN)) + ")");
    if (session_)
        FailTls(TlsFailure(EPROTO, "TLS error: the connection to " + PeerName() + " is already encrypted"));
    // The server speaks TLS only after the client's first handshake message:
    // bytes already waiting were put in by someone else.
    char waiting;
    if (recv(fd_, &waiting, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        FailTls(TlsFailure(EPROTO, "TLS error: " + PeerName() +
                                       " sent data before the TLS handshake (an injection?); connection closed"));
    Handshake();
}

void ClientSocket::Handshake()
{
    try {
        // The session is created anew for each handshake. A TlsFailure thrown by its constructor,
        // such as an unreadable CA file, also ends in FailTls.
        session_ = std::make_unique<TlsSession>(fd_, Tls(), Host(), Address(), PeerName());
        // Each WantRead or WantWrite becomes one poll with the full time-out, so the limit holds
        // per step, not for the whole handshake.
        for (TlsSession::Step step; (step = session_->Handshake()) != TlsSession::Step::Done;)
            WaitForTls(step);
        // Copied out, so the certificate outlives the session once it is reset.
        certificate_ = session_->PeerCertificate();
    } catch (const TlsFailure& failure) {
        FailTls(failure);
    }
}

void ClientSocket::WaitForTls(TlsSession::Step step)
{
    if (!WaitFor(step == TlsSession::Step::WantWrite ? POLLOUT : POLLIN))
        FailTls(TlsFailure(ETIMEDOUT, "Socket error: the server " + PeerName() + " did not go on for " +
                                          SecondsText(Timeout()) + " (" + std::strerror(ETIMEDOUT) + ")"));
}

void ClientSocket::FailTls(const TlsFailure& failure)
{
    // The session is dropped without Shutdown(), unlike in Close().
    session_.reset();
    if (announced_) {
        Close();
    } else {
        // Never connected as far as the caller knows: no disconnect event.
        close(fd_);
        fd_ = -1;
    }
    Fail(failure.ErrorCode(), failure.what());
}

void ClientSocket::Close()
{
    if (fd_ < 0)
        return;
    // An encrypted connection sends its TLS close notification before the descriptor is closed.
    if (session_) {
        session_->Shutdown();
        session_.reset();
    }
    close(fd_);
    fd_ = -1;
    announced_ = false;
    RaiseDisconnect();
}

bool ClientSocket::WaitFor(short events) const
{
    const int ready = PollOrWake(fd_, events, wake_, Timeout());
    // PollOrWake sets ECANCELED when woken, so the error is reported as an interruption and not as
    // a failed wait.
    if (ready < 0 && errno == ECANCELED)
        Fail(ECANCELED,
             "Socket error: the connection to " + PeerName() + " was interrupted (" + std::strerror(ECANCELED) + ")");
    if (ready < 0)
        FailWithErrno(errno, "wait for");
    return ready > 0;
}

std::size_t ClientSocket::Read(char* buffer, std::size_t size)
{
    if (fd_ < 0)
        Fail(ENOTCONN, "Socket error: read from a closed connection (" + std::string(std::strerror(ENOTCONN)) + ")");
    // The TLS layer may already hold decrypted bytes, so no poll comes before the first SSL read.
    // Waits happen only when a step asks for them.
    if (session_) {
        try {
            std::size_t got = 0;
            for (TlsSession::Step step; (step = session_->Read(buffer, size, got)) != TlsSession::Step::Done;)
                WaitForTls(step);
            return got;
        } catch (const TlsFailure& failure) {
            FailTls(failure);
        }
    }
    for (;;) {
        // Polling first applies the time-out and keeps recv on the non-blocking socket from
        // failing at once with EAGAIN.
        if (!WaitFor(POLLIN))
            Fail(ETIMEDOUT, "Socket error: the server " + PeerName() + " sent nothing for " + SecondsText(Timeout()) +
                                " (" + std::strerror(ETIMEDOUT) + ")");
        ssize_t got = recv(fd_, buffer, size, 0);
        if (got > 0)
            return static_cast<std::size_t>(got);
        // A zero-length recv is the server's orderly close. It is reported as ECONNRESET, the code
        // Classify also uses for a close over TLS.
        if (got == 0)
            Fail(ECONNRESET, "Socket error: the server " + PeerName() + " closed the connection");
        // EINTR and EAGAIN go round again to the next wait.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            FailWithErrno(errno, "read from");
    }
}

void ClientSocket::Write(std::string_view bytes)
{
    if (fd_ < 0)
        Fail(ENOTCONN, "Socket error: write to a closed connection (" + std::string(std::strerror(ENOTCONN)) + ")");
    if (session_) {
        try {
            while (!bytes.empty()) {
                std::size_t written = 0;
                const TlsSession::Step step = session_->Write(bytes.data(), bytes.size(), written);
                if (step == TlsSession::Step::Done)
                    bytes.remove_prefix(written);
                else
                    WaitForTls(step);
            }
        } catch (const TlsFailure& failure) {
            FailTls(failure);
        }
        return;
    }
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL, a write to a closed peer fails with EPIPE instead of raising SIGPIPE,
        // which would end the process.
        ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // A zero result or a retryable error waits for writability, then sends what is left.
        if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            FailWithErrno(errno, "write to");
        if (!WaitFor(POLLOUT))
            Fail(ETIMEDOUT, "Socket error: the server " + PeerName() + " took nothing for " + SecondsText(Timeout()) +
                                " (" + std::strerror(ETIMEDOUT) + ")");
    }
}

void ClientSocket::FailWithErrno(int errorCode, const std::string& action) const
{
    Fail(errorCode, "Socket error: cannot " + action + " " + PeerName() + " (" + std::strerror(errorCode) + ")");
}

bool ClientSocket::NoDelay() const
{
    int on = 0;
    socklen_t length = sizeof on;
    // A closed connection answers false without asking the system.
    return fd_ >= 0 && getsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

std::string LocalHostName()
{
    // gethostname need not terminate a truncated name. Passing one byte less than the zeroed
    // buffer keeps the last byte as the terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

}  // namespace platform
