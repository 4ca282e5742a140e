/*
 * Runs the check command in-process against an enciphered settings file in a temporary folder. It
 * checks the exit status: 0 for no problems, 1 for problems found and 2 when the check cannot run.
 * It also checks the text and JSON problem listings with their section, key and line. With
 * --connect, the send connection is tried against a closed local port, outbox files are listed
 * with their recipients, and nothing is written or moved.
 */
#include "app/Config.h"
#include "app/Json.h"
#include "textcoders/IniCoder.h"

#include "ClosedPort.h"
#include "RunCli.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

using testsupport::RunCli;
using testsupport::TempDir;

const std::string kServer =
    "[System]\nServerCount=1\n[Server1]\nServer=127.0.0.1\nLogin=u\nPassword=p\nSenderAddr=a@h\nForeignDirRoot=\n";

void WriteSettings(const TempDir& dir, const std::string& text)
{
    // Settings are stored enciphered with the settings key and closed by a zero byte; the
    // plain-text write further down shows that any other form is refused.
    dir.Write("Vendalorn.ini", IniCoder(app::kSettingsKey).Encode(text) + '\0');
}

TEST(CheckCommand, ExitStatusTellsNoProblemProblemsOrCannotRun)
{
    TempDir dir;
    WriteSettings(dir, kServer);
    auto r = RunCli({"check", "-C", dir.Path().string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "A beállításokban nincs hiba.\n");

    WriteSettings(dir, kServer + "IMAP4=yes\nRecieveTLS=TLS\n");
    r = RunCli({"check", "-C", dir.Path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Vendalorn.ini:9: [Server1] IMAP4: \"yes\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Vendalorn.ini:10: [Server1] RecieveTLS: ismeretlen kulcs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("A beállításokban 2 hiba van."), std::string::npos) << r.out;

    dir.Write("Vendalorn.ini", kServer);  // plain text: does not decipher
    // Status 2 covers, alike, a settings file that does not decipher, a folder that does not exist
    // and an unknown option.
    EXPECT_EQ(RunCli({"check", "-C", dir.Path().string()}).status, 2);
    EXPECT_EQ(RunCli({"check", "-C", (dir / "nowhere").string()}).status, 2);
    EXPECT_EQ(RunCli({"check", "--bogus"}).status, 2);
}

TEST(CheckCommand, JsonListsEachProblemWithSectionKeyAndLine)
{
    TempDir dir;
    WriteSettings(dir, kServer + "POP3Port=abc\n");
    const auto r = RunCli({"check", "--json", "-C", dir.Path().string()});
    EXPECT_EQ(r.status, 1);
    const auto json = app::ParseJson(r.out);
    ASSERT_TRUE(json) << r.out;
    ASSERT_EQ((*json)["problems"].items.size(), 1u) << r.out;
    const app::JsonValue& problem = (*json)["problems"].items[0];
    EXPECT_EQ(problem["section"].text, "Server1");
    EXPECT_EQ(problem["key"].text, "POP3Port");
    EXPECT_EQ(problem["line"].number, 9);
}

// With --connect and nothing listening: the send side gives the reason, the
// outbox file is listed with its recipient and stays, and the receive side,
// which a cycle would not open (no inbox, foreign mail left), is not opened.
TEST(CheckCommand, ConnectReportsAFailedConnectionAndOnlyTheConnectionsACycleWouldOpen)
{
    TempDir dir;
    // A local port with nothing listening, so every connection attempt is refused.
    const std::string port = std::to_string(testsupport::ClosedLocalPort());
    WriteSettings(dir, kServer + "POP3Port=" + port + "\nSMTPPort=" + port +
                           "\nOutBoxCount=1\n[OutBox_1_1]\nDir=" + (dir / "out").string() +
                           "\nTargetExt=txt\nTargetSrcIniKey=\nTarget=peer@localhost\nSubjectExt=\nSubjectSrcIniKey=\n"
                           "Subject=s\nSubjectSep=\nSubjectPrefix=\nSubjectIniKey=\nBodyExt=\nBodySrcIniKey=\nBody=b\n"
                           "BodySep=\nBodyPrefix=\nBodyIniKey=\nOkMoveDirRoot=\nErrMoveDirRoot=\n");
    dir.Write("out/a.txt", "x");
    // A snapshot of all files below the folder, compared afterwards to show that the check wrote
    // or moved nothing.
    const std::vector<std::string> before = TempDir::FilesBelow(dir.Path());

    const auto r = RunCli({"check", "--connect", "--json", "-C", dir.Path().string()});

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto json = app::ParseJson(r.out);
    ASSERT_TRUE(json) << r.out;
    const app::JsonValue& server = (*json)["servers"].items.at(0);
    // The receive entry is null rather than an object because no receive connection was tried.
    EXPECT_EQ(server["receive"].kind, app::JsonValue::Kind::Null);
    EXPECT_EQ(server["send"]["protocol"].text, "SMTP");
    EXPECT_EQ(server["send"]["tls"].text, "None");
    EXPECT_NE(server["send"]["error"].text.find("Connection refused"), std::string::npos) << r.out;
    ASSERT_EQ(server["files"].items.size(), 1u) << r.out;
    EXPECT_EQ(server["files"].items[0]["to"].text, "peer@localhost");
    EXPECT_EQ(TempDir::FilesBelow(dir.Path()), before) << "nothing was written or moved";

    // The same check in text form must report the same findings: a server header with its host,
    // one line for each side and the outbox file with its recipient.
    const auto text = RunCli({"check", "--connect", "-C", dir.Path().string()});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("Server1 (127.0.0.1)\n  fogadás: nem kapcsolódik"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  küldés: SMTP 127.0.0.1:" + port + ", titkosítás: None, HIBA: "), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("    OutBox_1_1: " + (dir / "out/a.txt").string() + " -> peer@localhost\n"),
              std::string::npos)
        << text.out;
}

}  // namespace
