// The client socket's TLS against a TLS server of the test's own on
// loopback, with certificates made for the test: implicit TLS and the
// upgrade, certificate and name checks, and servers that break off or fall
// silent during the handshake.

#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Two self-signed certificates that are their own CAs: one for localhost and
// 127.0.0.1, one for another name only.
class Certificates {
public:
    // The && skips the second certificate when the first fails. ok_ then stays false, and every
    // fixture skips instead of failing on missing files.
    Certificates()
    {
        ok_ = Make("good", "subjectAltName=DNS:localhost,IP:127.0.0.1") &&
              Make("other", "subjectAltName=DNS:mail.other.test");
    }
    bool Ok() const { return ok_; }
    // The paths are derived from the temporary folder, so they are valid names whether or not the
    // files were made.
    std::string Cert(const std::string& name) const { return (dir_.Path() / (name + ".pem")).string(); }
    std::string Key(const std::string& name) const { return (dir_.Path() / (name + ".key")).string(); }

private:
    // Makes a self-signed P-256 certificate marked CA:TRUE, so the same file can be loaded by the
    // client as its trust anchor. Paths are quoted for the shell, all output is discarded, and
    // only the exit status counts.
    bool Make(const std::string& name, const std::string& names)
    {
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=" +
            name + " -addext '" + names + "' -addext basicConstraints=critical,CA:TRUE -keyout '" + Key(name) +
            "' -out '" + Cert(name) + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    testsupport::TempDir dir_;
    bool ok_ = false;
};

// A function-local static makes the certificates on first use, once per test run, and shares them
// between all tests until the program exits.
const Certificates& Certs()
{
    static const Certificates certificates;
    return certificates;
}

// What the server does with one accepted connection.
enum class Behaviour {
    Echo,              // TLS at once, then echoes one line
    UpgradeThenEcho,   // reads "STARTTLS\r\n", answers "GO\r\n", then TLS and echo
    InjectBeforeTls,   // answers "GO\r\n" and more bytes at once, then waits
    DropInHandshake,   // reads the client's first handshake bytes and closes
    SilentInHandshake  // reads the client's first handshake bytes and says nothing
};

// A TLS server on a free IPv4 loopback port for one connection.
class TlsServer {
public:
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname reads
    // back. listen runs before the thread starts, so a client that connects at once is queued even
    // if accept has not been reached yet.
    TlsServer(Behaviour behaviour, const std::string& certName) : behaviour_(behaviour)
    {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context_, Certs().Cert(certName).c_str());
        SSL_CTX_use_PrivateKey_file(context_, Certs().Key(certName).c_str(), SSL_FILETYPE_PEM);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread serves one connection only and uses this, fd_ and context_, so the destructor
        // must join it before those go.
        thread_ = std::thread([this] {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            Serve(client);
            close(client);
        });
    }
    ~TlsServer()
    {
        // Shutting down the listening socket makes an accept that is still waiting return with an
        // error, so the join cannot hang when no client came; the thread then leaves through the
        // client < 0 branch.
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(fd_);
        SSL_CTX_free(context_);
    }
    std::uint16_t Port() const { return port_; }

private:
    void Serve(int client)
    {
        char buffer[512];
        switch (behaviour_) {
        case Behaviour::Echo:
            return EchoOverTls(client);
        case Behaviour::UpgradeThenEcho:
            // Any first line other than exactly STARTTLS makes the server return, and the thread
            // closes the connection.
            if (ReadLine(client) == "STARTTLS\r\n") {
                send(client, "GO\r\n", 4, MSG_NOSIGNAL);
                EchoOverTls(client);
            }
            return;
        case Behaviour::InjectBeforeTls:
            if (ReadLine(client) == "STARTTLS\r\n")
                send(client, "GO\r\nINJECTED\r\n", 14, MSG_NOSIGNAL);
            // The go-ahead and the extra line go out in one send, and the server keeps reading
            // until the client closes. The extra bytes therefore wait in the client's buffer when
            // StartTls runs, instead of the connection ending first.
            while (recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            return;
        case Behaviour::DropInHandshake:
            // One recv takes the start of the client's handshake; returning then closes the
            // connection in the middle of it.
            recv(client, buffer, sizeof buffer, 0);
            return;
        case Behaviour::SilentInHandshake:
            // The server never answers, so only the client's own timeout can end its handshake.
            while (recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            return;
        }
    }

    // Reading one byte at a time never consumes anything past the CRLF, because those bytes belong
    // to the TLS handshake that follows. On end of stream the partial line is returned, and it
    // will not compare equal.
    static std::string ReadLine(int client)
    {
        std::string line;
        char c;
        while (line.find("\r\n") == std::string::npos && recv(client, &c, 1, 0) == 1)
            line += c;
        return line;
    }

    // Whatever SSL_read gathered is written back, including any bytes that came after the CRLF in
    // the same read. ERR_clear_error empties this thread's OpenSSL error queue after a refused
    // handshake.
    void EchoOverTls(int client)
    {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            std::string line;
            char buffer[256];
            int got;
            while (line.find("\r\n") == std::string::npos && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                line.append(buffer, static_cast<std::size_t>(got));
            SSL_write(ssl, line.data(), static_cast<int>(line.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    Behaviour behaviour_;
    SSL_CTX* context_ = nullptr;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Keeps the event names in the order they fired and the code and text of the last error.
struct Recorder {
    std::vector<std::string> events;
    int errorCode = 0;
    std::string errorText;

    platform::ByteStream::Events Events()
    {
        return {[this] { events.push_back("lookup"); }, [this] { events.push_back("connecting"); },
                [this] { events.push_back("connect"); }, [this] { events.push_back("disconnect"); },
                [this](int code, const std::string& text) {
                    events.push_back("error");
                    errorCode = code;
                    errorText = text;
                }};
    }
};

// Reads at most 3 bytes at a time, so a line such as "over TLS\r\n" (10 bytes) needs several Reads
// and partial reads get exercised.
std::string ReadLine(platform::ClientSocket& socket)
{
    std::string line;
    char buffer[3];
    while (line.find("\r\n") == std::string::npos)
        line.append(buffer, socket.Read(buffer, sizeof buffer));
    return line;
}

class TlsSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp stops the test body from running.
        if (!Certs().Ok())
            GTEST_SKIP() << "the openssl command could not make the test certificates";
        socket.SetEvents(recorder.Events());
        // Bounds every wait in these tests; the silent-server test shortens it.
        socket.SetTimeout(5s);
    }

    void Connect(const TlsServer& server, const std::string& host, const std::string& address,
                 platform::TlsSettings tls)
    {
        if (host.empty())
            socket.SetAddress(address);
        else
            socket.SetHost(host);
        socket.SetPort(server.Port());
        socket.SetTls(std::move(tls));
        socket.Open();
    }

    platform::ClientSocket socket;
    Recorder recorder;
};

// One certificate check: which certificate the server shows, how the client
// names the server and what it trusts, and the outcome.
struct CheckCase {
    const char* name;
    const char* serverCert;
    const char* host;    // a host name, or empty for the address 127.0.0.1
    const char* caCert;  // the test certificate to trust, "" for the system's only, "missing" for a bad file
    bool verify;
    const char* refusal;  // empty: accepted
};

const CheckCase kChecks[] = {
    {"TrustedCertificateByAddress", "good", "", "good", true, ""},
    {"TrustedCertificateByName", "good", "localhost", "good", true, ""},
    {"AddressGivenAsHostNameCheckedAsAddress", "good", "127.0.0.1", "good", true, ""},
    {"UntrustedCertificate", "good", "", "", true, "the certificate of 127.0.0.1:"},
    {"AddressNotInTheCertificate", "other", "", "other", true, "IP address mismatch"},
    {"NameNotInTheCertificate", "other", "localhost", "other", true, "hostname mismatch"},
    {"ChecksOffAcceptUntrustedAndMisnamed", "other", "", "", false, ""},
    {"UnreadableCaFile", "good", "", "missing", true, "cannot read the CA file"},
};

class TlsCertificateCheck : public TlsSocket, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(TlsCertificateCheck, ImplicitTlsAcceptsOrRefusesWithTheReason)
{
    const CheckCase& check = GetParam();
    TlsServer server(Behaviour::Echo, check.serverCert);
    // "missing" selects a path expected not to exist, a non-empty name selects that test
    // certificate, and an empty one leaves the CA file empty.
    const std::string ca = std::string(check.caCert) == "missing" ? "/srv/absent/ca.pem"
                           : *check.caCert                        ? Certs().Cert(check.caCert)
                                                                  : "";
    const platform::TlsSettings tls{platform::TlsMode::Implicit, ca, check.verify};
    if (!*check.refusal) {
        Connect(server, check.host, "127.0.0.1", tls);
        EXPECT_TRUE(socket.Encrypted());
        socket.Write("over TLS\r\n");
        EXPECT_EQ(ReadLine(socket), "over TLS\r\n");
        socket.Close();
        EXPECT_THAT(recorder.events, ::testing::Contains("connect"));
        // The certificate shown stays readable after the connection has closed.
        const std::optional<platform::TlsCertificate> shown = socket.PeerCertificate();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->Subject, std::string("CN=") + check.serverCert);
        EXPECT_EQ(shown->Issuer, shown->Subject) << "self-signed";
        // Only the format is checked, because the certificate is made at run time and its expiry
        // is not known in advance.
        EXPECT_THAT(shown->NotAfter, ::testing::MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-9:]{8} UTC"));
        return;
    }
    try {
        Connect(server, check.host, "127.0.0.1", tls);
        FAIL() << "the connection was accepted";
    } catch (const platform::SocketError& e) {
        // The message must carry both the refusal reason and the port, and the thrown code must
        // equal the one reported through the error event.
        EXPECT_THAT(e.what(), HasSubstr(check.refusal));
        EXPECT_THAT(e.what(), HasSubstr(std::to_string(server.Port())));
        EXPECT_EQ(e.ErrorCode(), recorder.errorCode);
    }
    EXPECT_FALSE(socket.Connected());
    EXPECT_THAT(recorder.events, ::testing::Not(::testing::Contains("connect")));
    // The error is reported last, after any lookup and connecting events.
    EXPECT_EQ(recorder.events.back(), "error");
}

// The case name makes each instance readable, e.g.
// Checks/TlsCertificateCheck.ImplicitTlsAcceptsOrRefusesWithTheReason/UntrustedCertificate.
INSTANTIATE_TEST_SUITE_P(Checks, TlsCertificateCheck, ::testing::ValuesIn(kChecks),
                         [](const auto& check) { return std::string(check.param.name); });

TEST_F(TlsSocket, UpgradeAfterThePlainGoAheadEncryptsTheSameConnection)
{
    TlsServer server(Behaviour::UpgradeThenEcho, "good");
    Connect(server, "", "127.0.0.1", {platform::TlsMode::StartTls, Certs().Cert("good"), true});
    // In StartTls mode Open leaves the connection plain, so no certificate has been seen yet.
    EXPECT_FALSE(socket.Encrypted());
    EXPECT_FALSE(socket.PeerCertificate()) << "no certificate before the handshake";
    socket.Write("STARTTLS\r\n");
    EXPECT_EQ(ReadLine(socket), "GO\r\n");
    // The upgrade runs on the same connection, after the plain go-ahead has been read.
    socket.StartTls();
    EXPECT_TRUE(socket.Encrypted());
    ASSERT_TRUE(socket.PeerCertificate());
    EXPECT_EQ(socket.PeerCertificate()->Subject, "CN=good");
    socket.Write("after the upgrade\r\n");
    EXPECT_EQ(ReadLine(socket), "after the upgrade\r\n");
}

TEST_F(TlsSocket, BytesWaitingBeforeTheHandshakeEndTheConnection)
{
    TlsServer server(Behaviour::InjectBeforeTls, "good");
    Connect(server, "", "127.0.0.1", {platform::TlsMode::StartTls, Certs().Cert("good"), true});
    socket.Write("STARTTLS\r\n");
    // Exactly the 4 bytes "GO\r\n" are read by hand: ReadLine's 3-byte chunks would take "GO\r"
    // and then "\nIN", consuming part of the injected line.
    char go[4];
    std::size_t got = 0;
    while (got < sizeof go)
        got += socket.Read(go + got, sizeof go - got);
    // The pause lets the injected bytes reach the client's buffer before StartTls looks for them.
    std::this_thread::sleep_for(200ms);  // the injected line arrives behind the go-ahead
    // StartTls must refuse when bytes are already waiting, close the socket and stay unencrypted.
    EXPECT_THROW(socket.StartTls(), platform::SocketError);
    EXPECT_THAT(recorder.errorText, HasSubstr("sent data before the TLS handshake"));
    EXPECT_FALSE(socket.Connected());
    EXPECT_FALSE(socket.Encrypted());
}

TEST_F(TlsSocket, ServerDroppingTheConnectionInTheHandshakeFails)
{
    TlsServer server(Behaviour::DropInHandshake, "good");
    EXPECT_THROW(Connect(server, "", "127.0.0.1", {platform::TlsMode::Implicit, Certs().Cert("good"), true}),
                 platform::SocketError);
    EXPECT_THAT(recorder.errorText, HasSubstr("closed the connection during the TLS handshake"));
    // A server that closes during the handshake is reported as ECONNRESET.
    EXPECT_EQ(recorder.errorCode, ECONNRESET);
    EXPECT_FALSE(socket.Connected());
}

TEST_F(TlsSocket, SilentServerInTheHandshakeTimesOut)
{
    TlsServer server(Behaviour::SilentInHandshake, "good");
    // The short timeout keeps the test fast, and the message must state it as "300 ms".
    socket.SetTimeout(300ms);
    EXPECT_THROW(Connect(server, "", "127.0.0.1", {platform::TlsMode::Implicit, Certs().Cert("good"), true}),
                 platform::SocketError);
    EXPECT_EQ(recorder.errorCode, ETIMEDOUT);
    EXPECT_THAT(recorder.errorText, HasSubstr("300 ms"));
    EXPECT_FALSE(socket.Connected());
}

}  // namespace
