/*
 * Tests of password resolution for a server. ResolvePassword replaces the password from the
 * settings with the first line of the most specific source named: a credential named after the
 * server number, then a command's output, then a file. When a named source gives no password, it
 * throws platform::Error naming the server and the reason. The command runs without a shell.
 * LoadSettings accepts a server section without Password when another source is named.
 */
#include "app/Secrets.h"

#include "TempDir.h"
#include "platform/PlatformError.h"
#include "qorvutils/QorvExcept.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using testsupport::TempDir;

// Sets $CREDENTIALS_DIRECTORY for one test, as a unit with LoadCredential= does.
class Credentials {
public:
    // Overwrites any value already set.
    explicit Credentials(const std::string& folder) { ::setenv("CREDENTIALS_DIRECTORY", folder.c_str(), 1); }
    // Unsets the variable so later rows and tests run without a credential folder.
    ~Credentials() { ::unsetenv("CREDENTIALS_DIRECTORY"); }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
};

stServer Server(std::string file, std::string command)
{
    stServer server;
    // Every server starts with a settings password, so each row shows which source replaced it.
    server.Password = "from-settings";
    server.PasswordFile = std::move(file);
    server.PasswordCommand = std::move(command);
    return server;
}

TEST(Secrets, EachSourceGivesItsFirstLineAndTheMostSpecificWins)
{
    TempDir dir;
    ::unsetenv("CREDENTIALS_DIRECTORY");
    // The file's first line ends in CR LF, and only "from file" is expected, so the CR is dropped
    // along with the later lines.
    const std::string file = dir.Write("pw", "from file\r\nsecond line\n").string();
    const std::string command = "printf \"from command\\nsecond\"";
    struct Row {
        const char* name;
        std::string file, command;
        bool credential;
        const char* expected;
    };
    const Row rows[] = {
        {"settings only", "", "", false, "from-settings"},
        {"file", file, "", false, "from file"},
        {"command before file", file, command, false, "from command"},
        {"credential before both", file, command, true, "from credential"},
    };
    // The credential file is named after the server number passed to ResolvePassword, so number 2
    // finds Server2.Password.
    dir.Write("creds/Server2.Password", "from credential\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<Credentials> credentials;
        if (row.credential)
            credentials.emplace((dir / "creds").string());
        stServer server = Server(row.file, row.command);
        app::ResolvePassword(server, 2);
        EXPECT_EQ(server.Password, row.expected);
    }
}

TEST(Secrets, ASourceThatGivesNoPasswordIsAnErrorWithItsReason)
{
    TempDir dir;
    ::unsetenv("CREDENTIALS_DIRECTORY");
    dir.Write("empty", "\n");
    struct Row {
        const char* name;
        std::string file, command;
        const char* reason;
    };
    const Row rows[] = {
        {"missing file", (dir / "missing").string(), "", "nem olvasható"},
        {"empty file", (dir / "empty").string(), "", "üres jelszót"},
        {"program that fails", "", "false", "status 1"},
        {"program that is not there", "", (dir / "no-such-program").string(), "cannot start"},
        {"program that prints nothing", "", "true", "üres jelszót"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stServer server = Server(row.file, row.command);
        try {
            app::ResolvePassword(server, 1);
            ADD_FAILURE() << "no error";
        } catch (const platform::Error& e) {
            // The message must name Server1, matching the number 1 passed in.
            EXPECT_NE(e.Message().find("Server1"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(row.reason), std::string::npos) << e.Message();
        }
    }
}

TEST(Secrets, ACommandRunsWithoutAShell)
{
    ::unsetenv("CREDENTIALS_DIRECTORY");
    // The semicolon and the pipe are plain arguments of echo; quotes keep blanks.
    stServer server = Server("", "echo ; false | cat \"a  b\"");
    app::ResolvePassword(server, 1);
    // The quotes are removed and the two blanks between them are kept, while echo joins its
    // arguments with single blanks.
    EXPECT_EQ(server.Password, "; false | cat a  b");
}

TEST(Secrets, TheSettingsFileNeedsNoPasswordWhenAnotherSourceIsNamed)
{
    TempDir dir;
    ::unsetenv("CREDENTIALS_DIRECTORY");
    const std::string head = "[System]\nServerCount=1\n[Server1]\nServer=h\nLogin=u\nSenderAddr=a@h\nForeignDirRoot=\n";
    IniCoder coder(app::kSettingsKey);
    const auto load = [&](const std::string& text) {
        // Writes the file as the real one is: enciphered text followed by a NUL byte.
        return app::LoadSettings(coder, dir.Write("Vendalorn.ini", coder.Encode(text) + '\0').string());
    };
    // Without Password and without any other source, loading throws.
    EXPECT_THROW(load(head), QorvIniExcept);
    EXPECT_EQ(load(head + "PasswordFile=pw\n").Servers.at(0).PasswordFile, "pw");
    EXPECT_EQ(load(head + "PasswordCommand=pass show mail\n").Servers.at(0).PasswordCommand, "pass show mail");
    dir.Write("creds/Server1.Password", "x");
    const Credentials credentials((dir / "creds").string());
    // A credential file for Server1 counts as a source, so loading succeeds and leaves the
    // password empty.
    EXPECT_EQ(load(head).Servers.at(0).Password, "");
}

}  // namespace
