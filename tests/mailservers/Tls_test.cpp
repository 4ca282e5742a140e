// The three clients over TLS against the private Dovecot and Postfix: implicit
// TLS on the TLS ports and the upgrade on the plain ports, the server's
// certificate trusted through the CA file, refused without it, accepted
// with the checks off. Only the mailbox of test user 3 is used, so the tests
// that count the messages of users 1 and 2 are not disturbed.

#include "mail/LumoIMAP.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"

#include "MailServerEnv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

using namespace std::chrono_literals;
using platform::TlsMode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::MailServerEnv;

// Every route and trust case signs in as this one user, whatever the protocol.
constexpr int kUser = 3;

// Selects the client that ConnectAndLogIn builds. The switch there has a case for each enumerator,
// so the trailing return false is reached only for a value outside them.
enum class Protocol { Pop3, Imap, Smtp };

// Route gives the client to use, the environment key that holds its port, and whether TLS starts
// at once or after the plain greeting. Its name becomes part of the test name, so it must stay
// letters and digits only.
struct Route {
    const char* name;
    Protocol protocol;
    const char* portKey;
    TlsMode mode;
};

// Each protocol has one StartTls route on its plain port and one Implicit route on its TLS port.
const Route kRoutes[] = {
    {"Pop3StartTls", Protocol::Pop3, "POP3_PORT", TlsMode::StartTls},
    {"Pop3Implicit", Protocol::Pop3, "POP3S_PORT", TlsMode::Implicit},
    {"ImapStartTls", Protocol::Imap, "IMAP_PORT", TlsMode::StartTls},
    {"ImapImplicit", Protocol::Imap, "IMAPS_PORT", TlsMode::Implicit},
    {"SmtpStartTls", Protocol::Smtp, "SUBMISSION_PORT", TlsMode::StartTls},
    {"SmtpImplicit", Protocol::Smtp, "SMTPS_PORT", TlsMode::Implicit},
};

// What the trust settings are and whether the connection must succeed.
struct Trust {
    const char* name;
    // When true, the CA file path from the environment goes to SetTls; when false, the empty
    // string goes there.
    bool caFile;
    // Passed as the third field of SetTls. The third trust case expects success with this off and
    // no CA file.
    bool verify;
    // True demands a run with no error callback at all. False demands exactly one error, the
    // refusal.
    bool accepted;
};

// Only the middle case expects a refusal: verification stays on, but no CA file is given.
const Trust kTrusts[] = {
    {"TrustedThroughTheCaFile", true, true, true},
    {"UntrustedWithoutTheCaFile", false, true, false},
    {"AcceptedWithChecksOff", false, false, true},
};

// Parameterised over every (Route, Trust) pair, which gives eighteen instances. Each instance gets
// a fresh fixture, so errors starts empty for each test.
class MailServersTls : public ::testing::TestWithParam<std::tuple<Route, Trust>> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp also skips the test body, so env is never used when the servers are
        // absent.
        if (!MailServerEnv::Available())
            GTEST_SKIP() << "the mail servers run only under ctest (fixture \"mailservers\")";
        env = std::make_unique<MailServerEnv>();
    }

    // Works for all three client types because it touches only the members they share: Host, Port,
    // SetTimeout, SetTls and OnError.
    template <typename Client>
    void Configure(Client& client, const Route& route, const Trust& trust)
    {
        client.Host = env->Host();
        client.Port = env->Get(route.portKey);
        client.SetTimeout(20s);
        client.SetTls({route.mode, trust.caFile ? env->Get("CA_FILE") : "", trust.verify});
        // Every reported error is stored as "code text" for the checks in the test body. The
        // lambda captures this, which holds because each client is a local of ConnectAndLogIn and
        // ends before the fixture.
        client.OnError = [this](void*, std::int32_t code, const std::string& text) {
            errors.push_back(std::to_string(code) + " " + text);
        };
    }

    // Connects and logs in; true when both went through.
    bool ConnectAndLogIn(const Route& route, const Trust& trust)
    {
        switch (route.protocol) {
        case Protocol::Pop3: {
            TLumoPOP pop;
            Configure(pop, route, trust);
            pop.UserId = env->UserName(kUser);
            pop.UserPasswd = env->Password(kUser);
            pop.Connect();
            // Connect's outcome is read through Failed(), so it is checked before Login is tried.
            if (pop.Failed() || !pop.Login())
                return false;
            pop.Init();
            pop.Disconnect();
            // A failure in Init or Disconnect still turns the result false.
            return !pop.Failed();
        }
        case Protocol::Imap: {
            TLumoIMAP imap;
            Configure(imap, route, trust);
            imap.UserId = env->UserName(kUser);
            imap.UserPasswd = env->Password(kUser);
            // These calls return bool, so the chain stops at the first failing step. Selecting
            // INBOX shows the session works after login.
            if (!imap.Connect() || !imap.Login() || !imap.SelectFolder("INBOX"))
                return false;
            imap.Disconnect();
            return !imap.Failed();
        }
        case Protocol::Smtp: {
            TLumoSMTP smtp;
            Configure(smtp, route, trust);
            // No separate login call is made for SMTP, so the outcome rests on Connect and
            // Disconnect alone.
            smtp.NeedAuth = true;
            smtp.UserName = env->UserName(kUser);
            smtp.Password = env->Password(kUser);
            smtp.Connect();
            if (smtp.Failed())
                return false;
            smtp.Disconnect();
            return !smtp.Failed();
        }
        }
        return false;
    }

    std::unique_ptr<MailServerEnv> env;
    std::vector<std::string> errors;
};

TEST_P(MailServersTls, ConnectsAndLogsInOrRefusesTheCertificate)
{
    const auto& [route, trust] = GetParam();
    const bool done = ConnectAndLogIn(route, trust);
    if (trust.accepted) {
        EXPECT_TRUE(done) << ::testing::PrintToString(errors);
        EXPECT_THAT(errors, IsEmpty());
    } else {
        EXPECT_FALSE(done);
        // Exactly one error means the refusal stopped the client, and no later step added an error
        // of its own.
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        EXPECT_THAT(errors[0], HasSubstr("TLS error: the certificate of " + env->Host() + ":" +
                                         env->Get(route.portKey) + " was refused"));
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, MailServersTls,
                         ::testing::Combine(::testing::ValuesIn(kRoutes), ::testing::ValuesIn(kTrusts)),
                         [](const auto& param) {
                             // Joins the two names with an underscore, e.g.
                             // Pop3StartTls_TrustedThroughTheCaFile.
                             return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

}  // namespace
