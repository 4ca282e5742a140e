// Sign-in with each SASL mechanism against the private Dovecot and Postfix
// (Postfix asks Dovecot), over POP3, IMAP and SMTP, and a message sent and
// received with each. Test user 4's mailbox is theirs alone.

#include "mail/LumoIMAP.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"

#include "MailServerEnv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using mail::sasl::Method;
using ::testing::HasSubstr;
using testsupport::MailServerEnv;

constexpr int kUser = 4;

// Six sign-in mechanisms, one row each; token marks the two that sign in with an access token
// instead of the password, and name must equal what SignInMechanism() reports after a successful
// sign-in.
struct Mechanism {
    Method method;
    const char* name;
    bool token;
};

// The count of rows is also the least number of messages the first test expects in the mailbox,
// because it sends one message per mechanism.
const Mechanism kMechanisms[] = {
    {Method::Plain, "PLAIN", false},
    {Method::Login, "LOGIN", false},
    {Method::ScramSha256, "SCRAM-SHA-256", false},
    {Method::ScramSha1, "SCRAM-SHA-1", false},
    {Method::XOAuth2, "XOAUTH2", true},
    {Method::OAuthBearer, "OAUTHBEARER", true},
};

// Which credentials the helpers hand out: Right gives the user's real password or token, Wrong
// gives a wrong password or a token the server refuses.
enum class Secret { Right, Wrong };

class SaslSignIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MailServerEnv::Available())
            GTEST_SKIP() << "the mail servers run only under ctest (fixture \"mailservers\")";
        env = std::make_unique<MailServerEnv>();
    }

    // The client set up for the mechanism: over implicit TLS, as secrets
    // travel only encrypted; the wrong secret is an expired token or a
    // wrong password.
    void SetUpClient(mail::TLumoSocketClient& client, const std::string& port, const Mechanism& mechanism,
                     Secret secret)
    {
        client.Host = env->Host();
        client.Port = env->Get(port);
        client.SetTls({platform::TlsMode::Implicit, env->Get("CA_FILE"), true});
        client.AuthMethod = mechanism.method;
        // Only token mechanisms get AccessToken; the password fields are still set by the callers,
        // so a password mechanism never sees a token.
        if (mechanism.token)
            client.AccessToken = secret == Secret::Right ? env->Token(kUser) : "expired-token";
    }

    std::string Password(Secret secret) const { return secret == Secret::Right ? env->Password(kUser) : "wrong"; }

    // A failed Connect is only recorded as a non-fatal failure, so Login still runs and its reply
    // becomes the reason. count is written only after a successful sign-in, so the caller's zero
    // stays when Login fails.
    bool Pop3(const Mechanism& mechanism, Secret secret, std::string& reason, std::uint16_t* count = nullptr)
    {
        TLumoPOP pop;
        SetUpClient(pop, "POP3S_PORT", mechanism, secret);
        pop.UserId = env->UserName(kUser);
        pop.UserPasswd = Password(secret);
        pop.Connect();
        EXPECT_FALSE(pop.Failed()) << pop.LastReplyText();
        const bool signedIn = pop.Login();
        reason = pop.LastReplyText();
        if (signedIn) {
            EXPECT_EQ(pop.SignInMechanism(), mechanism.name);
            pop.Init();
            if (count)
                *count = pop.MsgCount();
            pop.Disconnect();
        }
        return signedIn;
    }

    // reason prefers SignInError() and falls back to the last reply. count is written only when
    // INBOX can be examined read-only.
    bool Imap(const Mechanism& mechanism, Secret secret, std::string& reason, std::uint16_t* count = nullptr)
    {
        TLumoIMAP imap;
        SetUpClient(imap, "IMAPS_PORT", mechanism, secret);
        imap.UserId = env->UserName(kUser);
        imap.UserPasswd = Password(secret);
        EXPECT_TRUE(imap.Connect()) << imap.LastReplyText();
        const bool signedIn = imap.Login();
        reason = imap.SignInError().empty() ? imap.LastReplyText() : imap.SignInError();
        if (signedIn) {
            EXPECT_EQ(imap.SignInMechanism(), mechanism.name);
            if (count && imap.ExamineFolder("INBOX"))
                *count = imap.MsgCount();
            imap.Disconnect();
        }
        return signedIn;
    }

    // Signs in and, when that works and a subject is given, sends a message
    // to the user itself.
    bool Smtp(const Mechanism& mechanism, Secret secret, std::string& reason, const std::string& subject = {})
    {
        TLumoSMTP smtp;
        SetUpClient(smtp, "SMTPS_PORT", mechanism, secret);
        // With NeedAuth set, Connect also signs in, so a refused sign-in shows up as Failed()
        // right after Connect and the reply text carries the server's answer.
        smtp.NeedAuth = true;
        smtp.UserName = env->UserName(kUser);
        smtp.Password = Password(secret);
        smtp.Connect();
        reason = smtp.LastReplyText();
        if (smtp.Failed())
            return false;
        EXPECT_EQ(smtp.SignInMechanism(), mechanism.name);
        if (!subject.empty()) {
            TLumoMsg message;
            message.From = env->Address(kUser);
            message.SendTo = env->Address(kUser);
            message.Subject = subject;
            message.Text = {"Sent after " + std::string(mechanism.name) + "."};
            EXPECT_TRUE(smtp.SendTheMessage(message));
            EXPECT_FALSE(smtp.Failed()) << smtp.LastReplyText();
        }
        smtp.Disconnect();
        return true;
    }

    std::unique_ptr<MailServerEnv> env;
};

TEST_F(SaslSignIn, EachMechanismSendsAndReceives)
{
    for (const Mechanism& mechanism : kMechanisms) {
        SCOPED_TRACE(mechanism.name);
        std::string reason;
        // The subject names the mechanism, so the six messages differ and each tells which sign-in
        // sent it.
        EXPECT_TRUE(Smtp(mechanism, Secret::Right, reason, std::string("signed in with ") + mechanism.name)) << reason;
    }
    // Delivery through LMTP follows the SMTP answer; a short wait for the
    // last message, which no assertion times.
    std::uint16_t expected = static_cast<std::uint16_t>(std::size(kMechanisms));
    // At most 100 polls 100 ms apart, about ten seconds. If the messages still have not arrived,
    // the loop ends without a failure and the checks below report it.
    for (int tries = 0; tries < 100; ++tries) {
        std::string reason;
        std::uint16_t count = 0;
        // Nothing in these tests deletes mail, so the mailbox also keeps messages from earlier
        // runs; that is why the count is compared with >= and not ==.
        if (Pop3(kMechanisms[0], Secret::Right, reason, &count) && count >= expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const Mechanism& mechanism : kMechanisms) {
        SCOPED_TRACE(mechanism.name);
        std::string reason;
        std::uint16_t pop3Count = 0;
        std::uint16_t imapCount = 0;
        // One reason string serves both calls; each helper overwrites it, so the message printed
        // on failure is from that call.
        EXPECT_TRUE(Pop3(mechanism, Secret::Right, reason, &pop3Count)) << reason;
        EXPECT_GE(pop3Count, expected);
        EXPECT_TRUE(Imap(mechanism, Secret::Right, reason, &imapCount)) << reason;
        EXPECT_GE(imapCount, expected);
    }
}

TEST_F(SaslSignIn, AWrongPasswordOrExpiredTokenIsRefusedWithTheServersWord)
{
    for (const Mechanism& mechanism : kMechanisms) {
        SCOPED_TRACE(mechanism.name);
        std::string reason;
        EXPECT_FALSE(Pop3(mechanism, Secret::Wrong, reason));
        EXPECT_THAT(reason, HasSubstr("Authentication failed"));
        EXPECT_FALSE(Imap(mechanism, Secret::Wrong, reason));
        EXPECT_THAT(reason, HasSubstr("Authentication failed"));
        // The SMTP reply is matched in lower case, unlike the POP3 and IMAP replies above.
        EXPECT_FALSE(Smtp(mechanism, Secret::Wrong, reason));
        EXPECT_THAT(reason, HasSubstr("authentication failed"));
        // The token mechanisms pass on what the server said of the token.
        if (mechanism.method == Method::OAuthBearer) {
            EXPECT_THAT(reason, HasSubstr("invalid_token"));
        }
    }
}

TEST_F(SaslSignIn, ScramGoesOverAPlainConnectionAndPlainDoesNot)
{
    // The IMAP port without TLS and Method::Auto: the sign-in must still succeed and pick
    // SCRAM-SHA-256, which sends no password over the wire.
    TLumoIMAP imap;
    imap.Host = env->Host();
    imap.Port = env->Get("IMAP_PORT");
    imap.AuthMethod = Method::Auto;
    imap.UserId = env->UserName(kUser);
    imap.UserPasswd = env->Password(kUser);
    ASSERT_TRUE(imap.Connect());
    EXPECT_TRUE(imap.Login()) << imap.LastReplyText();
    EXPECT_EQ(imap.SignInMechanism(), "SCRAM-SHA-256");
    imap.Disconnect();

    // PLAIN over the submission port without TLS: the sign-in must fail, and the reply text must
    // say it was refused for lack of encryption.
    TLumoSMTP smtp;
    smtp.Host = env->Host();
    smtp.Port = env->Get("SUBMISSION_PORT");
    smtp.AuthMethod = Method::Plain;
    smtp.NeedAuth = true;
    smtp.UserName = env->UserName(kUser);
    smtp.Password = env->Password(kUser);
    smtp.Connect();
    EXPECT_TRUE(smtp.Failed());
    EXPECT_THAT(smtp.LastReplyText(), HasSubstr("without encryption"));
}

}  // namespace
