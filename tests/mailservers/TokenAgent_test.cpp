// The agent with an access token from TokenCommand against the private
// Dovecot and Postfix: vendalorn-cli run --once receives over IMAP and sends
// with the token; a refused token is logged with the server's reason and
// leaves the outbox file and the mailbox as they were. Test user 4.

#include "app/Config.h"
#include "app/Json.h"
#include "qorvutils/IniHandlerEx.h"
#include "textcoders/IniCoder.h"

#include "AgentCli.h"
#include "MailServerEnv.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::MailServerEnv;
using testsupport::TempDir;

// The one mailbox both tests use, for receiving and as the target of the sent message.
constexpr int kUser = 4;

class TokenAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so env_ is never used when the servers are
        // absent.
        if (!MailServerEnv::Available())
            GTEST_SKIP() << "the mail servers run only under ctest (fixture \"mailservers\")";
        env_ = std::make_unique<MailServerEnv>();
    }

    // One server over IMAPS and SMTPS, signed in with the token the command
    // prints; an inbox no message matches (foreign mail stays) and an
    // outbox with one file.
    void WriteSettings(const std::string& token)
    {
        // The settings go into the work folder, the same folder cli_ is built on.
        fs::create_directories(dir_.Path() / "work");
        // The settings are written through the coder keyed by app::kSettingsKey, so the agent can
        // read them.
        IniCoder coder(app::kSettingsKey);
        // ihoAllowNoFile lets the handler start without a file; Save below creates it.
        IniHandlerEx ini((dir_.Path() / "work/Vendalorn.ini").string(), {ihoAllowNoFile, ihoUpperNames}, &coder, true);
        // Automatic connection is off; each test starts its cycle with a CLI call.
        ini.SetValue("ConnStart", "AutoConn", "False");
        ini.SetValue("System", "ServerCount", "1");
        // POP3Port carries the IMAPS port because IMAP4 is True. TokenCommand echoes its argument,
        // so the token the agent gets is exactly the token the test passes in.
        const std::map<std::string, std::string> server = {
            {"Server", env_->Host()},
            {"Login", env_->UserName(kUser)},
            {"SenderAddr", env_->Address(kUser)},
            {"POP3Port", env_->Get("IMAPS_PORT")},
            {"SMTPPort", env_->Get("SMTPS_PORT")},
            {"IMAP4", "True"},
            {"SMTPNeedChkLogin", "True"},
            {"ReceiveTLS", "TLS"},
            {"SendTLS", "TLS"},
            {"TLSCAFile", env_->Get("CA_FILE")},
            {"AuthMethod", "Auto"},
            {"TokenCommand", "echo " + token},
            {"ForeignHanding", "None"},
            {"ForeignDirRoot", ""},
            {"InBoxCount", "1"},
            {"OutBoxCount", "1"},
        };
        for (const auto& [key, value] : server)
            ini.SetValue("Server1", key, value);
        const std::map<std::string, std::string> inBox = {{"Dir", (dir_.Path() / "in").string()},
                                                          {"IdentPrefix", "NEVER-"},
                                                          {"IdentIniKey", ""},
                                                          {"IdentString", "x"},
                                                          {"SubjectFileExt", "sub"},
                                                          {"BodyFileExt", "txt"}};
        for (const auto& [key, value] : inBox)
            ini.SetValue("InBox_1_1", key, value);
        // Every outbox key is written first as an empty string. Only the keys assigned below get
        // real values, and none of them is in the blank list.
        std::map<std::string, std::string> outBox;
        for (const char* key :
             {"TargetSrcIniKey", "SubjectExt", "SubjectSrcIniKey", "SubjectSep", "SubjectPrefix", "SubjectIniKey",
              "BodyExt", "BodySrcIniKey", "BodySep", "BodyPrefix", "BodyIniKey", "ErrMoveDirRoot"})
            outBox[key] = "";
        outBox["Dir"] = (dir_.Path() / "out").string();
        outBox["TargetExt"] = "dat";
        // The message goes to the same user, so sending and receiving share one mailbox.
        outBox["Target"] = env_->Address(kUser);
        outBox["Subject"] = "sent with a token";
        outBox["Body"] = "token";
        // After a good send the file moves under sent/. The tests use this to tell a send
        // happened: the file leaves out/ and appears in sent/.
        outBox["OkMoveToDir"] = "True";
        outBox["OkMoveDirRoot"] = (dir_.Path() / "sent").string();
        for (const auto& [key, value] : outBox)
            ini.SetValue("OutBox_1_1", key, value);
        ini.Save();
        // The one outbox file; the tests look for its path afterwards.
        dir_.Write("out/file.dat", "payload");
    }

    int Run(const std::string& arguments) const { return cli_.Run(arguments); }
    std::string Log() const { return cli_.Log(); }
    std::string Diagnosis() const { return cli_.Diagnosis(); }

    std::unique_ptr<MailServerEnv> env_;
    TempDir dir_;
    // Declared after dir_, so dir_ is already built when this initializer reads dir_.Path().
    AgentCli cli_{dir_.Path() / "work"};
};

TEST_F(TokenAgent, ARefusedTokenIsLoggedAndLeavesEverythingInPlace)
{
    WriteSettings("expired-token");
    // Exit code 1 marks a failed cycle. Diagnosis is printed only when an expectation fails.
    EXPECT_EQ(Run("run --once"), 1) << Diagnosis();
    const std::string log = Log();
    // The agent's fixed line for a failed IMAP sign-in.
    EXPECT_THAT(log, HasSubstr("Sikertelen IMAP bejelentkezés.")) << Diagnosis();
    // The reason the server gave for the token, decoded, for both directions.
    EXPECT_THAT(log, HasSubstr("invalid_token")) << Diagnosis();
    EXPECT_THAT(log, HasSubstr("Authentication failed")) << Diagnosis();
    EXPECT_THAT(log, Not(HasSubstr("expired-token"))) << "the token itself is never logged";
    // Nothing was sent: the file stays in out/.
    EXPECT_TRUE(fs::exists(dir_.Path() / "out/file.dat"));
    // The folder a good send would create was never made.
    EXPECT_FALSE(fs::exists(dir_.Path() / "sent"));
}

TEST_F(TokenAgent, AValidTokenReceivesSendsAndIsReportedByTheCheck)
{
    WriteSettings(env_->Token(kUser));
    // check --connect signs in once and prints a JSON report. The report must parse before its raw
    // text is searched.
    EXPECT_EQ(Run("check --connect --json"), 0) << Diagnosis();
    const std::optional<app::JsonValue> report = app::ParseJson(cli_.Output());
    ASSERT_TRUE(report) << Diagnosis();
    const std::string text = cli_.Output();
    // With AuthMethod set to Auto, the reported sign-in method must be the one that carries the
    // token.
    EXPECT_THAT(text, HasSubstr("\"signIn\":\"OAUTHBEARER\"")) << text;

    // The same settings then pass a full cycle: the outbox file is sent and moved.
    EXPECT_EQ(Run("run --once"), 0) << Diagnosis();
    EXPECT_FALSE(fs::exists(dir_.Path() / "out/file.dat")) << Diagnosis();
    EXPECT_TRUE(fs::exists(dir_.Path() / "sent/file.dat")) << Diagnosis();
}

}  // namespace
