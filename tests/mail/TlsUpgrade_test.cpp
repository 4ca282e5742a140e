// The upgrade dialogues of the three clients (STLS, STARTTLS) against
// scripted servers: the order of the commands, the capabilities asked again
// after the upgrade, and every way the upgrade can be denied, none of which
// may lead to a login in plain text.

#include "mail/LumoIMAP.h"
#include "mail/LumoMIME.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"
#include "platform/Socket.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::ScriptedStream;

// Make applies these settings to every client built in this file, so each one starts in StartTls
// mode and has to upgrade before it logs in.
const platform::TlsSettings kStartTls{platform::TlsMode::StartTls, "", true};

// The SMTP scripts expect this exact line, so the client must announce the local host name. It is
// built at run time because that name depends on the machine.
std::string Ehlo()
{
    return "EHLO " + platform::LocalHostName() + "\r\n";
}

// One client behind a scripted server, whatever its protocol.
struct Session {
    // A raw view of the stream the client reads and writes. It is kept so the test can script the
    // stream and inspect it after the owning pointer has been moved into the client.
    ScriptedStream* server = nullptr;
    // Holds the client on the heap. The connect lambdas refer to that object, which stays where it
    // is when the Session itself is returned by value from Pop3, Imap or Smtp.
    std::unique_ptr<mail::TLumoSocketClient> client;
    std::function<bool()> connect;  // true when connected and not failed
    // Shared with the client's error event, so that the session can be moved.
    std::shared_ptr<std::vector<std::string>> errors = std::make_shared<std::vector<std::string>>();

    template <typename Client>
    Client& Make()
    {
        auto stream = std::make_unique<ScriptedStream>();
        // The pointer has to be taken before the move below, because after it stream is empty.
        server = stream.get();
        auto made = std::make_unique<Client>(std::move(stream));
        Client& typed = *made;
        typed.Host = "mail.example.test";
        // Captures the shared vector by value rather than this, so the handler keeps recording
        // into the same list after the Session is moved.
        typed.OnError = [errors = errors](void*, std::int32_t code, const std::string& text) {
            errors->push_back(std::to_string(code) + " " + text);
        };
        typed.SetTls(kStartTls);
        client = std::move(made);
        return typed;
    }

    void ExpectScriptDone() const
    {
        EXPECT_THAT(server->Mismatches(), IsEmpty());
        EXPECT_TRUE(server->Finished());
    }
};

Session Pop3()
{
    Session session;
    TLumoPOP& pop = session.Make<TLumoPOP>();
    pop.UserId = "alice";
    pop.UserPasswd = "secret";
    // POP3 and SMTP Connect return nothing, so success is read afterwards from Failed and
    // Connected. IMAP's Connect returns its own result.
    session.connect = [&pop] {
        pop.Connect();
        return !pop.Failed() && pop.Connected();
    };
    return session;
}

Session Imap()
{
    Session session;
    TLumoIMAP& imap = session.Make<TLumoIMAP>();
    imap.UserId = "alice";
    imap.UserPasswd = "secret";
    session.connect = [&imap] { return imap.Connect() && !imap.Failed(); };
    return session;
}

Session Smtp()
{
    Session session;
    TLumoSMTP& smtp = session.Make<TLumoSMTP>();
    smtp.UserName = "alice";
    smtp.Password = "secret";
    session.connect = [&smtp] {
        smtp.Connect();
        return !smtp.Failed() && smtp.Connected();
    };
    return session;
}

TEST(TlsUpgrade, Pop3AsksCapaThenStlsAndLogsInOnlyAfterTheHandshake)
{
    // Runs the same dialogue twice, passing 0 and then 3 as the second argument of the server
    // steps, and the client must end the same way both times.
    for (std::size_t chunk : {0u, 3u}) {
        SCOPED_TRACE(chunk);
        Session session = Pop3();
        // USER and PASS come only after Tls(). A client that logged in before the handshake would
        // write them out of order, and Mismatches would not be empty.
        session.server->Server("+OK POP3 ready\r\n", chunk)
            .Client("CAPA\r\n")
            .Server("+OK\r\nTOP\r\nSTLS\r\nUIDL\r\n.\r\n", chunk)
            .Client("STLS\r\n")
            .Server("+OK Begin TLS negotiation\r\n", chunk)
            .Tls()
            .Client("USER alice\r\n")
            .Server("+OK\r\n")
            .Client("PASS secret\r\n")
            .Server("+OK Logged in.\r\n");
        ASSERT_TRUE(session.connect()) << ::testing::PrintToString(*session.errors);
        EXPECT_TRUE(session.server->Encrypted());
        // Login is a separate call after connect, and by then the scripted stream is already
        // encrypted.
        EXPECT_TRUE(static_cast<TLumoPOP&>(*session.client).Login());
        session.ExpectScriptDone();
        EXPECT_THAT(*session.errors, IsEmpty());
    }
}

TEST(TlsUpgrade, ImapAsksCapabilityAgainAfterTheUpgradeAndThenLogsIn)
{
    Session session = Imap();
    // The greeting already lists capabilities, yet the script expects an explicit CAPABILITY. The
    // reply spells starttls in lower case, so the name must match regardless of case. A fresh
    // CAPABILITY under TLS (tag 3) has to come before LOGIN, and tags rise by one per command.
    session.server->Server("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n")
        .Client("LUMO___1 CAPABILITY\r\n")
        .Server("* CAPABILITY IMAP4rev1 SASL-IR starttls LOGINDISABLED\r\nLUMO___1 OK Pre-login capabilities\r\n")
        .Client("LUMO___2 STARTTLS\r\n")
        .Server("LUMO___2 OK Begin TLS negotiation now.\r\n")
        .Tls()
        .Client("LUMO___3 CAPABILITY\r\n")
        .Server("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nLUMO___3 OK\r\n")
        .Client("LUMO___4 LOGIN alice secret\r\n")
        .Server("LUMO___4 OK Logged in\r\n");
    ASSERT_TRUE(session.connect()) << ::testing::PrintToString(*session.errors);
    EXPECT_TRUE(session.server->Encrypted());
    EXPECT_TRUE(static_cast<TLumoIMAP&>(*session.client).Login());
    session.ExpectScriptDone();
    EXPECT_THAT(*session.errors, IsEmpty());
}

TEST(TlsUpgrade, SmtpGreetsAgainWithEhloAfterTheUpgrade)
{
    // Covers the path that ends after the second EHLO and the path that goes on to AUTH LOGIN over
    // the encrypted stream.
    for (const bool needAuth : {false, true}) {
        SCOPED_TRACE(needAuth);
        Session session = Smtp();
        static_cast<TLumoSMTP&>(*session.client).NeedAuth = needAuth;
        // The EHLO reply is split over two Server steps, so the client must keep reading 250-
        // continuation lines until the final line without a dash. After the handshake it must send
        // EHLO again rather than reuse the first answer.
        session.server->Server("220 mail.example.test ESMTP\r\n")
            .Client(Ehlo())
            .Server("250-mail.example.test\r\n250-PIPELINING\r\n", 9)
            .Server("250-STARTTLS\r\n250 8BITMIME\r\n")
            .Client("STARTTLS\r\n")
            .Server("220 2.0.0 Ready to start TLS\r\n")
            .Tls()
            .Client(Ehlo());
        if (needAuth) {
            // The user name and password are each sent as a Base64Encode line after a 334 prompt.
            session.server->Server("250-mail.example.test\r\n250 AUTH LOGIN PLAIN\r\n")
                .Client("AUTH LOGIN\r\n")
                .Server("334 VXNlcm5hbWU6\r\n")
                .Client(mail::Base64Encode("alice") + "\r\n")
                .Server("334 UGFzc3dvcmQ6\r\n")
                .Client(mail::Base64Encode("secret") + "\r\n")
                .Server("235 2.7.0 Authentication successful\r\n");
        } else {
            // Without NeedAuth, the single-line reply to the second EHLO ends the dialogue and no
            // AUTH is expected.
            session.server->Server("250 mail.example.test\r\n");
        }
        ASSERT_TRUE(session.connect()) << ::testing::PrintToString(*session.errors);
        EXPECT_TRUE(session.server->Encrypted());
        session.ExpectScriptDone();
        EXPECT_THAT(*session.errors, IsEmpty());
    }
}

// Each way of denying the upgrade: the client must end the connection with
// the error, send nothing after it, and never log in.
struct Denial {
    // Becomes the test-name suffix through the generator given to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    // One of Pop3, Imap or Smtp, so each case gets a fresh session.
    Session (*make)();
    std::function<void(ScriptedStream&)> script;
    // A substring that the single reported error must contain.
    const char* error;
};

// STLSX, XSTARTTLS and STARTTLSX check that a capability counts only as a whole name. The go-ahead
// cases put an extra line into the same reply, which must fail the upgrade. The refusal cases
// expect the server's text in parentheses: the rest after -ERR for POP3, but the whole reply line
// for IMAP and SMTP.
const Denial kDenials[] = {
    {"Pop3CapaWithoutStls", Pop3,
     [](ScriptedStream& s) { s.Server("+OK ready\r\n").Client("CAPA\r\n").Server("+OK\r\nUSER\r\nSTLSX\r\n.\r\n"); },
     "does not offer STLS"},
    {"Pop3WithoutCapa", Pop3,
     [](ScriptedStream& s) { s.Server("+OK ready\r\n").Client("CAPA\r\n").Server("-ERR unknown command\r\n"); },
     "does not offer STLS"},
    {"Pop3StlsRefused", Pop3,
     [](ScriptedStream& s) {
         s.Server("+OK ready\r\n")
             .Client("CAPA\r\n")
             .Server("+OK\r\nSTLS\r\n.\r\n")
             .Client("STLS\r\n")
             .Server("-ERR TLS unavailable\r\n");
     },
     "refused STLS (TLS unavailable)"},
    {"Pop3BytesAfterTheGoAhead", Pop3,
     [](ScriptedStream& s) {
         s.Server("+OK ready\r\n")
             .Client("CAPA\r\n")
             .Server("+OK\r\nSTLS\r\n.\r\n")
             .Client("STLS\r\n")
             .Server("+OK Begin TLS\r\n+OK injected\r\n");
     },
     "sent more after its go-ahead"},
    {"Pop3HandshakeBroken", Pop3,
     [](ScriptedStream& s) {
         s.Server("+OK ready\r\n")
             .Client("CAPA\r\n")
             .Server("+OK\r\nSTLS\r\n.\r\n")
             .Client("STLS\r\n")
             .Server("+OK Begin TLS\r\n")
             .Tls(ECONNRESET);
     },
     "handshake"},
    {"ImapWithoutStartTls", Imap,
     [](ScriptedStream& s) {
         s.Server("* OK ready\r\n")
             .Client("LUMO___1 CAPABILITY\r\n")
             .Server("* CAPABILITY IMAP4rev1 XSTARTTLS\r\nLUMO___1 OK\r\n");
     },
     "does not offer STARTTLS"},
    {"ImapStartTlsRefused", Imap,
     [](ScriptedStream& s) {
         s.Server("* OK ready\r\n")
             .Client("LUMO___1 CAPABILITY\r\n")
             .Server("* CAPABILITY IMAP4rev1 STARTTLS\r\nLUMO___1 OK\r\n")
             .Client("LUMO___2 STARTTLS\r\n")
             .Server("LUMO___2 NO not now\r\n");
     },
     "refused STARTTLS (LUMO___2 NO not now)"},
    {"ImapBytesAfterTheGoAhead", Imap,
     [](ScriptedStream& s) {
         s.Server("* OK ready\r\n")
             .Client("LUMO___1 CAPABILITY\r\n")
             .Server("* CAPABILITY IMAP4rev1 STARTTLS\r\nLUMO___1 OK\r\n")
             .Client("LUMO___2 STARTTLS\r\n")
             .Server("LUMO___2 OK Begin TLS\r\n* CAPABILITY IMAP4rev1\r\n");
     },
     "sent more after its go-ahead"},
    {"ImapHandshakeBroken", Imap,
     [](ScriptedStream& s) {
         s.Server("* OK ready\r\n")
             .Client("LUMO___1 CAPABILITY\r\n")
             .Server("* CAPABILITY IMAP4rev1 STARTTLS\r\nLUMO___1 OK\r\n")
             .Client("LUMO___2 STARTTLS\r\n")
             .Server("LUMO___2 OK Begin TLS\r\n")
             .Tls(ECONNRESET);
     },
     "handshake"},
    {"SmtpWithoutStartTls", Smtp,
     [](ScriptedStream& s) {
         s.Server("220 mail ESMTP\r\n").Client(Ehlo()).Server("250-mail\r\n250-STARTTLSX\r\n250 8BITMIME\r\n");
     },
     "does not offer STARTTLS"},
    {"SmtpStartTlsRefused", Smtp,
     [](ScriptedStream& s) {
         s.Server("220 mail ESMTP\r\n")
             .Client(Ehlo())
             .Server("250-mail\r\n250 STARTTLS\r\n")
             .Client("STARTTLS\r\n")
             .Server("454 4.7.0 TLS not available\r\n");
     },
     "refused STARTTLS (454 4.7.0 TLS not available)"},
    {"SmtpBytesAfterTheGoAhead", Smtp,
     [](ScriptedStream& s) {
         s.Server("220 mail ESMTP\r\n")
             .Client(Ehlo())
             .Server("250-mail\r\n250 STARTTLS\r\n")
             .Client("STARTTLS\r\n")
             .Server("220 Go ahead\r\n220 injected\r\n");
     },
     "sent more after its go-ahead"},
    {"SmtpHandshakeBroken", Smtp,
     [](ScriptedStream& s) {
         s.Server("220 mail ESMTP\r\n")
             .Client(Ehlo())
             .Server("250-mail\r\n250 STARTTLS\r\n")
             .Client("STARTTLS\r\n")
             .Server("220 Go ahead\r\n")
             .Tls(ECONNRESET);
     },
     "handshake"},
};

class TlsDenied : public ::testing::TestWithParam<Denial> {};

TEST_P(TlsDenied, EndsTheConnectionWithTheReasonAndNeverLogsIn)
{
    const Denial& denial = GetParam();
    Session session = denial.make();
    denial.script(*session.server);
    // In every case connect must return false, the client must be Failed and not Connected, and
    // the stream must never be Encrypted, even when the server has already given its go-ahead.
    EXPECT_FALSE(session.connect());
    EXPECT_TRUE(session.client->Failed());
    EXPECT_FALSE(session.client->Connected());
    EXPECT_FALSE(session.server->Encrypted());
    session.ExpectScriptDone();
    // Exactly one error is reported, and it must name both the reason and the host that Make set.
    ASSERT_EQ(session.errors->size(), 1u) << ::testing::PrintToString(*session.errors);
    EXPECT_THAT(session.errors->front(), HasSubstr(denial.error));
    EXPECT_THAT(session.errors->front(), HasSubstr("mail.example.test"));
    // None of these command words may appear anywhere in what the client wrote. EHLO does not
    // contain HELO, so the greeting sent in the SMTP cases passes.
    for (const char* login : {"USER", "PASS", "LOGIN ", "AUTH", "HELO"})
        EXPECT_THAT(session.server->Written(), ::testing::Not(HasSubstr(login)));
}

// Names each instance after Denial::name, giving names such as
// Servers/TlsDenied.EndsTheConnectionWithTheReasonAndNeverLogsIn/SmtpStartTlsRefused.
INSTANTIATE_TEST_SUITE_P(Servers, TlsDenied, ::testing::ValuesIn(kDenials),
                         [](const auto& denial) { return std::string(denial.param.name); });

}  // namespace
