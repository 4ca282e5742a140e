#include "app/Config.h"
#include "app/Json.h"
#include "coders/IniCoder.h"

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

}  // namespace
