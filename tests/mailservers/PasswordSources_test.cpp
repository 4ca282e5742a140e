// The password of a server from a file, from a command and from a systemd
// credential, against the private Dovecot: vendalorn-cli run --once signs in
// with it while the settings file holds no password at all. Test user 2's
// mailbox is only looked at: no inbox matches, foreign mail stays.

#include "app/Config.h"
#include "textcoders/IniCoder.h"

#include "MailServerEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using testsupport::MailServerEnv;
using testsupport::TempDir;

constexpr int kUser = 2;

class PasswordSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MailServerEnv::Available())
            GTEST_SKIP() << "the mail servers run only under ctest (fixture \"mailservers\")";
        env_ = std::make_unique<MailServerEnv>();
    }

    // One IMAP server without a Password key; source is its password's key and value.
    std::string Settings(const std::string& source) const
    {
        return "[System]\nServerCount=1\n[Server1]\nServer=" + env_->Host() + "\nLogin=" + env_->UserName(kUser) +
               "\nSenderAddr=" + env_->Address(kUser) + "\nIMAP4=True\nPOP3Port=" + env_->Get("IMAP_PORT") +
               "\nSMTPPort=" + env_->Get("SMTP_PORT") + "\nForeignDirRoot=\nInBoxCount=1\n" + source +
               "\n[InBox_1_1]\nDir=in\nIdentPrefix=NEVER-\nIdentIniKey=\nIdentString=x\nSubjectFileExt=sub\n"
               "BodyFileExt=txt\n";
    }

    // run --once in the agent folder; the exit status.
    int RunOnce(const TempDir& agent, const std::string& environment = "") const
    {
        const std::string command = "cd '" + agent.Path().string() + "' && " + environment + " timeout 120 '" +
                                    VENDALORN_CLI "' run --once >cli.out 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string Diagnosis(const TempDir& agent)
    {
        const fs::path log = agent / "Vendalorn.Log";
        return TempDir::Read(agent / "cli.out") + "\nLog:\n" + (fs::exists(log) ? TempDir::Read(log) : "");
    }

    std::unique_ptr<MailServerEnv> env_;
};

TEST_F(PasswordSources, EachSourceSignsInWithNoPasswordInTheSettingsFile)
{
    TempDir secrets;
    const std::string password = env_->Password(kUser);
    secrets.Write("password", password + "\n");
    secrets.Write("creds/Server1.Password", password);
    struct Row {
        const char* name;
        std::string source;
        std::string environment;
    };
    const Row rows[] = {
        {"file", "PasswordFile=" + (secrets / "password").string(), ""},
        {"command", "PasswordCommand=cat " + (secrets / "password").string(), ""},
        {"credential", "", "CREDENTIALS_DIRECTORY='" + (secrets / "creds").string() + "'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir agent;
        IniCoder coder(app::kSettingsKey);
        const std::string text = Settings(row.source);
        agent.Write("Vendalorn.ini", coder.Encode(text) + '\0');
        ASSERT_EQ(text.find(password), std::string::npos);

        EXPECT_EQ(RunOnce(agent, row.environment), 0) << Diagnosis(agent);
    }
}

TEST_F(PasswordSources, AWrongPasswordFromAFileGivesTheLoginFailure)
{
    TempDir agent;
    agent.Write("password", "not-" + env_->Password(kUser) + "\n");
    agent.Write("Vendalorn.ini", IniCoder(app::kSettingsKey).Encode(Settings("PasswordFile=password")) + '\0');

    EXPECT_EQ(RunOnce(agent), 1) << Diagnosis(agent);
    EXPECT_NE(TempDir::Read(agent / "cli.out").find("Server1 (" + env_->Host() + "): "), std::string::npos)
        << Diagnosis(agent);
}

}  // namespace
