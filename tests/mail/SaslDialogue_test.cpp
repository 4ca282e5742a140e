/*
 * Runs one table of SASL sign-ins through the POP3, IMAP and SMTP clients over a scripted stream,
 * once per chunk value. Rows gives each case's settings, the mechanisms offered, the dialogue
 * after the offer and the expected outcome. Prelude supplies the greeting and capability exchange
 * that come before that dialogue in each protocol. The test turns each "C: " line into an expected
 * client write and each "S: " line into a server reply, builds the matching client, signs in, and
 * checks the outcome, the reported reason and that the script was followed. A fixed nonce makes
 * the SCRAM messages in the table reproducible.
 */
#include "mail/LumoIMAP.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"
#include "mail/SaslText.h"
#include "platform/Socket.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using mail::sasl::Base64Line;
using mail::sasl::Method;
using mail::sasl::Protocol;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::ScriptedStream;

// RFC 7677's example, whose nonce the client is given.
constexpr char kNonce[] = "rOprNGfwEbeRWgbNEkqO";
// The server's first message; its r= value begins with the client's nonce and extends it.
constexpr char kServerFirst[] =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// The final message the client must produce from the password pencil and the fixed nonce.
constexpr char kClientFinal[] =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
// The server proof the client accepts. ImapScramForgedProof replaces it to see the client refuse.
constexpr char kServerFinal[] = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
// The body a server sends for a refused token. The expected complaints show it reported as
// "(status invalid_token, scope mail)".
constexpr char kTokenError[] = R"({"status":"invalid_token","scope":"mail"})";

// Short name for Base64Line, used throughout the table.
std::string B64(const std::string& bytes)
{
    return Base64Line(bytes);
}

// One sign-in: the settings, then the dialogue after the server's offer as
// "C: " and "S: " lines, and how it ends.
struct Row {
    std::string name;
    Protocol protocol;
    // std::nullopt leaves AuthMethod unset. For POP3 that also drops CAPA from the prelude, and
    // the clear-text check in the test skips such rows.
    std::optional<Method> method;
    // Whether the client gets the access token tok or an empty one.
    bool token;
    // Implicit TLS when true, no TLS otherwise.
    bool encrypted;
    std::string offer;  // the mechanisms the server lists, or "-" for no list at all
    // Empty when the client must stop before sending any sign-in command.
    std::vector<std::string> dialogue;
    bool signedIn;
    std::string complaint;  // a piece of the reported reason when not signed in
};

std::string Plain()
{
    // The length 12 keeps the embedded NULs: 1 plus 4 plus 1 plus 6 octets. The const char*
    // constructor alone would stop at the first NUL.
    return B64(std::string("\0user\0pencil", 12));
}

std::vector<Row> Rows()
{
    const std::string scramFirst = B64(std::string("n,,n=user,r=") + kNonce);
    // The literal is split after each \x01 because a following "a" would be read as part of the
    // hex escape.
    const std::string xoauth =
        B64("user=user\x01"
            "auth=Bearer tok\x01\x01");
    // Split for the same reason as xoauth.
    const std::string bearer =
        B64("n,a=user,\x01"
            "auth=Bearer tok\x01\x01");
    // Per protocol, rows cover a plain success, challenge mechanisms, token refusals, and cases
    // where the client must not start: the mechanism asked for is not offered, a secret would go
    // unencrypted, or nothing offered fits. A continuation carrying the token error is answered
    // with an empty or \x01 line before the refusal, and a wrong server signature is answered with
    // "*". With no method set, SMTP signs in with PLAIN even unencrypted, and with no AUTH list it
    // still sends AUTH LOGIN.
    return {
        // POP3 (RFC 5034): "+ " continuations, +OK or -ERR at the end.
        {"Pop3Plain",
         Protocol::Pop3,
         Method::Auto,
         false,
         true,
         "PLAIN",
         {"C: AUTH PLAIN " + Plain(), "S: +OK in"},
         true,
         ""},
        {"Pop3Login",
         Protocol::Pop3,
         Method::Login,
         false,
         true,
         "PLAIN LOGIN",
         {"C: AUTH LOGIN", "S: + VXNlcm5hbWU6", "C: " + B64("user"), "S: + UGFzc3dvcmQ6", "C: " + B64("pencil"),
          "S: +OK in"},
         true,
         ""},
        {"Pop3Scram",
         Protocol::Pop3,
         Method::Auto,
         false,
         false,
         "PLAIN SCRAM-SHA-256",
         {"C: AUTH SCRAM-SHA-256 " + scramFirst, "S: + " + B64(kServerFirst), "C: " + B64(kClientFinal),
          "S: + " + B64(kServerFinal), "C: ", "S: +OK in"},
         true,
         ""},
        {"Pop3XOAuth2Refused",
         Protocol::Pop3,
         Method::Auto,
         true,
         true,
         "XOAUTH2",
         {"C: AUTH XOAUTH2 " + xoauth, "S: + " + B64(kTokenError), "C: ", "S: -ERR [AUTH] Authentication failed."},
         false,
         "[AUTH] Authentication failed. (status invalid_token, scope mail)"},
        {"Pop3OwnCommand",
         Protocol::Pop3,
         Method::Auto,
         false,
         true,
         "-",
         {"C: USER user", "S: +OK", "C: PASS pencil", "S: +OK in"},
         true,
         ""},
        {"Pop3NothingToServe",
         Protocol::Pop3,
         Method::XOAuth2,
         true,
         true,
         "PLAIN",
         {},
         false,
         "does not offer XOAUTH2"},
        {"Pop3NoSecretInClear", Protocol::Pop3, Method::Auto, false, false, "PLAIN", {}, false, "without encryption"},
        // IMAP (RFC 3501, RFC 4959): "+ " continuations, the tagged line at the end.
        {"ImapPlainSaslIr",
         Protocol::Imap,
         Method::Plain,
         false,
         true,
         "SASL-IR AUTH=PLAIN",
         {"C: LUMO___2 AUTHENTICATE PLAIN " + Plain(), "S: LUMO___2 OK in"},
         true,
         ""},
        {"ImapPlainWithoutSaslIr",
         Protocol::Imap,
         Method::Plain,
         false,
         true,
         "AUTH=PLAIN",
         {"C: LUMO___2 AUTHENTICATE PLAIN", "S: +", "C: " + Plain(), "S: * CAPABILITY IMAP4rev1", "S: LUMO___2 OK in"},
         true,
         ""},
        {"ImapScram",
         Protocol::Imap,
         Method::ScramSha256,
         false,
         false,
         "SASL-IR AUTH=SCRAM-SHA-256",
         {"C: LUMO___2 AUTHENTICATE SCRAM-SHA-256 " + scramFirst, "S: + " + B64(kServerFirst),
          "C: " + B64(kClientFinal), "S: + " + B64(kServerFinal), "C: ", "S: LUMO___2 OK in"},
         true,
         ""},
        {"ImapScramForgedProof",
         Protocol::Imap,
         Method::Auto,
         false,
         true,
         "SASL-IR AUTH=SCRAM-SHA-256",
         {"C: LUMO___2 AUTHENTICATE SCRAM-SHA-256 " + scramFirst, "S: + " + B64(kServerFirst),
          "C: " + B64(kClientFinal), "S: + " + B64("v=AAAA"), "C: *", "S: LUMO___2 NO cancelled"},
         false,
         "signature is wrong"},
        {"ImapOAuthBearerRefused",
         Protocol::Imap,
         Method::Auto,
         true,
         true,
         "SASL-IR AUTH=OAUTHBEARER AUTH=XOAUTH2",
         {"C: LUMO___2 AUTHENTICATE OAUTHBEARER " + bearer, "S: + " + B64(kTokenError), "C: " + B64("\x01"),
          "S: LUMO___2 NO [AUTHENTICATIONFAILED] Authentication failed."},
         false,
         "(status invalid_token, scope mail)"},
        {"ImapXOAuth2",
         Protocol::Imap,
         Method::XOAuth2,
         true,
         true,
         "AUTH=XOAUTH2",
         {"C: LUMO___2 AUTHENTICATE XOAUTH2", "S: + ", "C: " + xoauth, "S: LUMO___2 OK in"},
         true,
         ""},
        {"ImapOwnCommand",
         Protocol::Imap,
         Method::Auto,
         false,
         true,
         "AUTH=CRAM-MD5",
         {"C: LUMO___2 LOGIN user pencil", "S: LUMO___2 OK in"},
         true,
         ""},
        {"ImapNothingToServe", Protocol::Imap, Method::Auto, true, true, "AUTH=PLAIN", {}, false, "no token sign-in"},
        // SMTP (RFC 4954): 334 continuations, 235 or an error code at the end.
        {"SmtpPlain",
         Protocol::Smtp,
         Method::Auto,
         false,
         true,
         "PLAIN LOGIN",
         {"C: AUTH PLAIN " + Plain(), "S: 235 2.7.0 ok"},
         true,
         ""},
        {"SmtpPlainWithoutMethod",
         Protocol::Smtp,
         std::nullopt,
         false,
         false,
         "PLAIN",
         {"C: AUTH PLAIN " + Plain(), "S: 235 2.7.0 ok"},
         true,
         ""},
        {"SmtpLoginWithoutMethod",
         Protocol::Smtp,
         std::nullopt,
         false,
         false,
         "-",
         {"C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: " + B64("user"), "S: 334 UGFzc3dvcmQ6", "C: " + B64("pencil"),
          "S: 535 5.7.8 Error: authentication failed"},
         false,
         "5.7.8 Error: authentication failed"},
        {"SmtpScram1",
         Protocol::Smtp,
         Method::Auto,
         false,
         false,
         "PLAIN SCRAM-SHA-1",
         {"C: AUTH SCRAM-SHA-1 " + scramFirst,
          "S: 334 " + B64("r=rOprNGfwEbeRWgbNEkqO3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096"),
          "C: " + B64("c=biws,r=rOprNGfwEbeRWgbNEkqO3rfcNHYJY1ZVvWVs7j,p=apOnqoXwhRs7/B0pc6IY2GL6u7g="),
          "S: 334 " + B64("v=Qa9iqtXCdlMr/flM1biyS2AE/OQ="), "C: ", "S: 235 2.7.0 ok"},
         true,
         ""},
        {"SmtpScramWithoutServerProof",
         Protocol::Smtp,
         Method::ScramSha256,
         false,
         false,
         "SCRAM-SHA-256",
         {"C: AUTH SCRAM-SHA-256 " + scramFirst, "S: 334 " + B64(kServerFirst), "C: " + B64(kClientFinal),
          "S: 235 2.7.0 ok"},
         false,
         "without proving"},
        {"SmtpOAuthBearerRefused",
         Protocol::Smtp,
         Method::OAuthBearer,
         true,
         true,
         "OAUTHBEARER",
         {"C: AUTH OAUTHBEARER " + bearer, "S: 334 " + B64(kTokenError), "C: " + B64("\x01"),
          "S: 535 5.7.8 Authentication failed"},
         false,
         "5.7.8 Authentication failed (status invalid_token, scope mail)"},
        {"SmtpXOAuth2",
         Protocol::Smtp,
         Method::Auto,
         true,
         true,
         "XOAUTH2 PLAIN",
         {"C: AUTH XOAUTH2 " + xoauth, "S: 235 2.7.0 ok"},
         true,
         ""},
        {"SmtpNothingToServe",
         Protocol::Smtp,
         Method::Auto,
         false,
         true,
         "CRAM-MD5 GSSAPI",
         {},
         false,
         "offers: CRAM-MD5 GSSAPI"},
        {"SmtpNoSecretInClear", Protocol::Smtp, Method::Login, false, false, "LOGIN", {}, false, "without encryption"},
    };
}

// The lines before the sign-in: greeting and offer.
std::vector<std::string> Prelude(const Row& row)
{
    // An offer of "-" means no list: POP3 gets a -ERR to CAPA, and SMTP a 250 line without AUTH.
    // Every IMAP row lists one.
    const bool list = row.offer != "-";
    switch (row.protocol) {
    case Protocol::Pop3:
        // With no method set, the POP3 client is expected to send no CAPA, so only the greeting
        // comes before the dialogue.
        if (!row.method)
            return {"S: +OK ready"};
        return list ? std::vector<std::string>{"S: +OK ready",         "C: CAPA", "S: +OK", "S: USER",
                                               "S: SASL " + row.offer, "S: ."}
                    : std::vector<std::string>{"S: +OK ready", "C: CAPA", "S: -ERR unknown"};
    case Protocol::Imap:
        // CAPABILITY takes tag LUMO___1, so every IMAP sign-in in the table is tagged LUMO___2.
        return {"S: * OK ready", "C: LUMO___1 CAPABILITY", "S: * CAPABILITY IMAP4rev1 " + row.offer,
                "S: LUMO___1 OK done"};
    case Protocol::Smtp:
        // EHLO carries platform::LocalHostName(), so the expected write matches whatever machine
        // runs the test.
        return {"S: 220 ready", "C: EHLO " + platform::LocalHostName(), "S: 250-mail.test",
                list ? "S: 250 AUTH " + row.offer : "S: 250 SIZE 1000"};
    }
    // Reached only for a Protocol value outside the three cases.
    return {};
}

// The parameter is the chunk value passed to every scripted server reply.
class SaslDialogue : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SaslDialogue, EachMechanismInEachProtocol)
{
    const std::size_t chunk = GetParam();
    // All rows run inside one test per chunk value, and SCOPED_TRACE names the failing row.
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        auto stream = std::make_unique<ScriptedStream>();
        ScriptedStream& server = *stream;
        // The prelude and the row's dialogue form one script. Each line loses its three-character
        // prefix and gains a CRLF.
        std::vector<std::string> lines = Prelude(row);
        lines.insert(lines.end(), row.dialogue.begin(), row.dialogue.end());
        for (const std::string& line : lines) {
            if (line.starts_with("C: "))
                server.Client(line.substr(3) + "\r\n");
            else
                server.Server(line.substr(3) + "\r\n", chunk);
        }
        // The three clients share TLumoSocketClient, so one lambda applies host, method, token,
        // nonce and TLS mode to each.
        const auto setUp = [&](mail::TLumoSocketClient& client) {
            client.Host = "127.0.0.1";
            client.AuthMethod = row.method;
            client.AccessToken = row.token ? "tok" : "";
            // A fixed nonce makes the client-first message and the proof match the table.
            client.SaslNonce = [] { return std::string(kNonce); };
            client.SetTls({row.encrypted ? platform::TlsMode::Implicit : platform::TlsMode::None, {}, true});
        };
        // Checked while the client, which owns the stream, is still there.
        const auto expect = [&](bool signedIn, const std::string& reason) {
            EXPECT_THAT(server.Mismatches(), IsEmpty());
            EXPECT_TRUE(server.Finished());
            EXPECT_EQ(signedIn, row.signedIn);
            if (!row.signedIn) {
                EXPECT_THAT(reason, HasSubstr(row.complaint));
            }
            // No secret goes out in the clear, whatever the outcome.
            if (!row.encrypted && row.method) {
                // Plain() is the PLAIN payload. Rows with an unset method are exempt, since
                // SmtpPlainWithoutMethod sends that payload unencrypted.
                EXPECT_THAT(server.Written(), ::testing::Not(HasSubstr(Plain())));
            }
        };
        switch (row.protocol) {
        case Protocol::Pop3: {
            TLumoPOP pop(std::move(stream));
            setUp(pop);
            pop.UserId = "user";
            pop.UserPasswd = "pencil";
            pop.Connect();
            const bool signedIn = pop.Login();
            // POP3 reports both server refusals and the client's own reasons through
            // LastReplyText.
            expect(signedIn, pop.LastReplyText());
            break;
        }
        case Protocol::Imap: {
            TLumoIMAP imap(std::move(stream));
            setUp(imap);
            imap.UserId = "user";
            imap.UserPasswd = "pencil";
            imap.Connect();
            const bool signedIn = imap.Login();
            // IMAP gives a client-side reason through SignInError and the server's through
            // LastReplyText, and the non-empty one is checked.
            expect(signedIn, imap.SignInError().empty() ? imap.LastReplyText() : imap.SignInError());
            break;
        }
        case Protocol::Smtp: {
            TLumoSMTP smtp(std::move(stream));
            setUp(smtp);
            // With NeedAuth set, the SMTP client signs in during Connect, so success is read from
            // Failed rather than from a Login call.
            smtp.NeedAuth = true;
            smtp.UserName = "user";
            smtp.Password = "pencil";
            smtp.Connect();
            expect(!smtp.Failed(), smtp.LastReplyText());
            break;
        }
        }
    }
}

// Chunk values 0, 1 and 7 name the instances Chunk0, Chunk1 and Chunk7.
INSTANTIATE_TEST_SUITE_P(Reads, SaslDialogue, ::testing::Values(0, 1, 7),
                         [](const auto& row) { return "Chunk" + std::to_string(row.param); });

}  // namespace
