/*
 * Drives an OpenSSL client session over a descriptor that the caller owns and polls. A custom BIO
 * sends and receives on the socket directly, sending with MSG_NOSIGNAL, and flags EAGAIN,
 * EWOULDBLOCK and EINTR for retry. OpenSSL turns those retries into WANT_READ or WANT_WRITE, and
 * this code turns them into a Step. The constructor builds a context for TLS 1.2 and later, sets
 * up verification and the name to check, then attaches the BIO. Handshake, Read and Write clear
 * the error queue and errno first, so Classify sees only the reasons from the call just made.
 */
#include "platform/TlsSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {
namespace {

// ---- A socket BIO that writes with MSG_NOSIGNAL ---------------------------------

int SocketOf(BIO* bio)
{
    // The descriptor itself travels in the BIO's data pointer as an integer. The method sets no
    // destroy callback, so freeing the BIO never closes the socket.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool Retry(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int BioWrite(BIO* bio, const char* bytes, int size)
{
    BIO_clear_retry_flags(bio);
    // A negative result with a retryable errno sets the retry flag. Any other negative result
    // leaves errno as send set it, for Classify to read.
    const ssize_t sent = send(SocketOf(bio), bytes, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && Retry(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    // A return of 0, the server having closed, sets no retry flag, so OpenSSL sees end of file.
    const ssize_t got = recv(SocketOf(bio), buffer, static_cast<std::size_t>(size), 0);
    if (got < 0 && Retry(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

long BioControl(BIO*, int command, long, void*)
{
    // Only flush reports success. Nothing is buffered, so there is nothing for other controls to
    // act on.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod()
{
    // Built once on first use and kept for the process's lifetime. The static local's initialiser
    // runs only once, even across threads.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vendalorn socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// ---- Texts ------------------------------------------------------------------------

// The reasons OpenSSL queued, oldest first, and the queue emptied.
std::string QueuedReasons()
{
    std::string reasons;
    // ERR_get_error removes each code it returns, so the loop ends with the queue empty. Two
    // queued errors give "first; second".
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reasons.empty())
            reasons += "; ";
        reasons += text;
    }
    return reasons;
}

bool IsIpAddress(const std::string& text)
{
    in6_addr address;
    // An in6_addr is large enough for either family's result. The text counts as an address when
    // either parse succeeds.
    return inet_pton(AF_INET, text.c_str(), &address) == 1 || inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

struct TlsSession::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    // Copied from the settings, so Handshake knows whether a refused certificate is fatal.
    bool verify = true;

    ~State()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

TlsSession::TlsSession(int fd, const TlsSettings& settings, const std::string& host, const std::string& address,
                       const std::string& peer)
    : state_(std::make_unique<State>()), peer_(peer)
{
    // Without this, stale reasons from earlier calls would end up in this session's failure texts.
    ERR_clear_error();
    state_->verify = settings.Verify;
    state_->context = SSL_CTX_new(TLS_client_method());
    if (!state_->context)
        throw TlsFailure(ENOMEM, "TLS error: cannot set up TLS for " + peer_ + " (" + QueuedReasons() + ")");
    SSL_CTX_set_min_proto_version(state_->context, TLS1_2_VERSION);
    if (settings.Verify) {
        SSL_CTX_set_verify(state_->context, SSL_VERIFY_PEER, nullptr);
        // The system's trust store is always loaded, and a CA file only adds to it.
        SSL_CTX_set_default_verify_paths(state_->context);
        if (!settings.CaFile.empty() &&
            SSL_CTX_load_verify_locations(state_->context, settings.CaFile.c_str(), nullptr) != 1)
            throw TlsFailure(ENOENT, "TLS error: cannot read the CA file " + settings.CaFile + " for " + peer_ + " (" +
                                         QueuedReasons() + ")");
    } else {
        SSL_CTX_set_verify(state_->context, SSL_VERIFY_NONE, nullptr);
    }

    // If SSL_new fails, no BIO is made, and both failures end in the same message.
    state_->ssl = SSL_new(state_->context);
    BIO* bio = state_->ssl ? BIO_new(SocketMethod()) : nullptr;
    if (!bio)
        throw TlsFailure(ENOMEM, "TLS error: cannot set up TLS for " + peer_ + " (" + QueuedReasons() + ")");
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    // One BIO serves both directions, and from here on the SSL object owns it.
    SSL_set_bio(state_->ssl, bio, bio);

    // A name is sent for the server to pick its certificate (SNI) and checked
    // against the certificate; an address, also one given as a host name, is
    // checked as an IP address.
    const std::string& name = host.empty() ? address : host;
    bool named = true;
    // Without verification an address needs no setup, since SNI carries only names.
    if (IsIpAddress(name)) {
        if (settings.Verify)
            named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state_->ssl), name.c_str()) == 1;
    } else {
        // SSL_set_tlsext_host_name() spelt out: the macro casts in the C way.
        named = SSL_ctrl(state_->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(name.c_str())) == 1 &&
                (!settings.Verify || SSL_set1_host(state_->ssl, name.c_str()) == 1);
    }
    if (!named)
        throw TlsFailure(EINVAL, "TLS error: cannot check the certificate of " + peer_ + " against its name (" +
                                     QueuedReasons() + ")");
}

TlsSession::~TlsSession() = default;

namespace {

std::string NameText(const X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // Uses RFC 2253 form, but leaves bytes with the high bit unescaped, so non-ASCII names stay
    // readable.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // Points into the memory BIO without copying, so the string is built before BIO_free. A
    // negative size gives an empty text.
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(std::max(size, 0L)));
    BIO_free(bio);
    return text;
}

std::string TimeText(const ASN1_TIME* time)
{
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace

std::optional<TlsCertificate> TlsSession::PeerCertificate() const
{
    // get1 adds a reference, which is released with X509_free once the texts are copied.
    X509* certificate = SSL_get1_peer_certificate(state_->ssl);
    if (!certificate)
        return std::nullopt;
    TlsCertificate shown{NameText(X509_get_subject_name(certificate)), NameText(X509_get_issuer_name(certificate)),
                         TimeText(X509_get0_notAfter(certificate))};
    X509_free(certificate);
    return shown;
}

TlsSession::Step TlsSession::Handshake()
{
    ERR_clear_error();
    // errno is zeroed so that a SYSCALL error with no system cause reads as 0, which Classify
    // treats as the server closing.
    errno = 0;
    const int result = SSL_connect(state_->ssl);
    if (result == 1)
        return Step::Done;
    const int error = SSL_get_error(state_->ssl, result);
    if (error == SSL_ERROR_WANT_READ)
        return Step::WantRead;
    if (error == SSL_ERROR_WANT_WRITE)
        return Step::WantWrite;
    // A refused certificate is reported with the verifier's own reason before the generic
    // classification. Without Verify, the verdict is ignored.
    const long verdict = SSL_get_verify_result(state_->ssl);
    if (state_->verify && verdict != X509_V_OK)
        throw TlsFailure(EPROTO, "TLS error: the certificate of " + peer_ + " was refused (" +
                                     X509_verify_cert_error_string(verdict) + ")");
    return Classify(result, "during the TLS handshake");
}

TlsSession::Step TlsSession::Read(char* buffer, std::size_t size, std::size_t& got)
{
    ERR_clear_error();
    errno = 0;
    // got is meaningful only when the step is Done.
    const int result = SSL_read_ex(state_->ssl, buffer, size, &got);
    return result == 1 ? Step::Done : Classify(result, "");
}

TlsSession::Step TlsSession::Write(const char* bytes, std::size_t size, std::size_t& written)
{
    ERR_clear_error();
    errno = 0;
    const int result = SSL_write_ex(state_->ssl, bytes, size, &written);
    return result == 1 ? Step::Done : Classify(result, "");
}

void TlsSession::Shutdown()
{
    ERR_clear_error();
    SSL_shutdown(state_->ssl);
    ERR_clear_error();
}

TlsSession::Step TlsSession::Classify(int result, const char* during)
{
    const int error = SSL_get_error(state_->ssl, result);
    const int systemError = errno;
    // An empty during adds nothing. Otherwise it follows a blank, as in " during the TLS
    // handshake".
    const std::string when = *during ? std::string(" ") + during : std::string();
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        throw TlsFailure(ECONNRESET, "Socket error: the server " + peer_ + " closed the connection" + when);
    case SSL_ERROR_SYSCALL: {
        ERR_clear_error();
        // errno 0 means end of file without a close notification. It counts as a close, like
        // ECONNRESET and EPIPE.
        if (systemError == 0 || systemError == ECONNRESET || systemError == EPIPE)
            throw TlsFailure(ECONNRESET, "Socket error: the server " + peer_ + " closed the connection" + when);
        throw TlsFailure(systemError,
                         "Socket error: cannot talk to " + peer_ + when + " (" + std::strerror(systemError) + ")");
    }
    default: {
        std::string reasons = QueuedReasons();
        // A close without notification can arrive as an "unexpected eof" reason in the queue. It
        // is reported as a plain close, not as a protocol error.
        if (reasons.find("unexpected eof") != std::string::npos)
            throw TlsFailure(ECONNRESET, "Socket error: the server " + peer_ + " closed the connection" + when);
        throw TlsFailure(EPROTO,
                         "TLS error: " + peer_ + when + " (" + (reasons.empty() ? "protocol error" : reasons) + ")");
    }
    }
}

}  // namespace platform
