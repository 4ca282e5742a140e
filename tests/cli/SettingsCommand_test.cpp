/*
 * Runs the settings command's encode, decode and check actions through RunCli, which returns the
 * status, standard output and standard error, with files in a fresh TempDir for each test.
 * Enciphered inputs are built with IniCoder under the key the command is expected to use, followed
 * by one zero byte, so results can be compared with both the plain text and the stored form.
 * Status 0 means success, 1 a failed action and 2 a usage error. The parameterized suite damages a
 * correctly stored file in several ways and expects status 1, no standard output and a given
 * message.
 */
#include "RunCli.h"
#include "TempDir.h"

#include "textcoders/IniCoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

using testsupport::RunCli;
using testsupport::TempDir;

// TEST_SOURCE_DIR is a string literal joined to this one at compile time. The example file serves
// both as encode input and as the expected decode output.
const std::string kExample = TEST_SOURCE_DIR "/../../examples/Vendalorn.ini.example";

// The CRLF line endings and the comment are kept so that a decode round trip can be compared byte
// for byte. Check is expected to read PDay=3 with PMonthWeek=Week as Wednesday.
const std::string kPlain =
    "; one server\r\n"
    "[ConnStart]\r\nAutoConn=True\r\nTimeingType=TimePoint\r\nPMonthWeek=Week\r\nPDay=3\r\nPHour=7\r\n"
    "[System]\r\nServerCount=1\r\n"
    "[Server1]\r\nServer=127.0.0.1\r\nLogin=agent\r\nPassword=secret\r\nSenderAddr=agent@localhost\r\n"
    "ForeignDirRoot=\r\nForeignHanding=Delete\r\n";

class SettingsCommand : public testing::Test {
protected:
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    // Writes the plain text enciphered as the agent stores it.
    std::string WriteEnciphered(const char* name, const std::string& plain)
    {
        IniCoder coder("31740428");
        return dir_.Write(name, coder.Encode(plain) + '\0').string();
    }

    TempDir dir_;
};

TEST_F(SettingsCommand, EncodeThenDecodeGivesTheTextBack)
{
    const auto encoded = RunCli({"settings", "encode", "-o", Path("Vendalorn.ini")}, kPlain);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // The written file must differ from the input, which shows that encode did not just copy it.
    EXPECT_NE(TempDir::Read(Path("Vendalorn.ini")), kPlain);
    const auto decoded = RunCli({"settings", "decode", Path("Vendalorn.ini")});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, kPlain);
}

TEST_F(SettingsCommand, EncodeToStandardOutputWritesTheStoredForm)
{
    const auto encoded = RunCli({"settings", "encode"}, kPlain);
    ASSERT_EQ(encoded.status, 0);
    IniCoder coder("31740428");
    // Standard output carries the stored form: the coded text plus one trailing zero byte.
    EXPECT_EQ(encoded.out, coder.Encode(kPlain) + '\0');
    dir_.Write("stored.ini", encoded.out);
    EXPECT_EQ(RunCli({"settings", "decode", Path("stored.ini")}).out, kPlain);
}

TEST_F(SettingsCommand, EncodeReadsAPlainFileAndLeavesNoTempFile)
{
    const auto encoded = RunCli({"settings", "encode", kExample, "-o", Path("Vendalorn.ini")});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // Encode must leave no Vendalorn.tmp beside the file it writes.
    EXPECT_FALSE(std::filesystem::exists(Path("Vendalorn.tmp")));
    EXPECT_EQ(RunCli({"settings", "decode", Path("Vendalorn.ini")}).out, TempDir::Read(kExample));
}

TEST_F(SettingsCommand, CheckPrintsTheConfiguration)
{
    const auto checked = RunCli({"settings", "check", WriteEnciphered("Vendalorn.ini", kPlain)});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("runs weekly on Wednesday at 07:00:00"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("Servers: 1"), std::string::npos);
    EXPECT_NE(checked.out.find("Server 1: \"127.0.0.1\""), std::string::npos);
    EXPECT_NE(checked.out.find("mail for no inbox: Delete"), std::string::npos);
    // kPlain's password must not appear anywhere in the check output.
    EXPECT_EQ(checked.out.find("secret"), std::string::npos) << "the password must not be shown";
}

TEST_F(SettingsCommand, CheckShowsTheExampleWithItsBoxes)
{
    ASSERT_EQ(RunCli({"settings", "encode", kExample, "-o", Path("Vendalorn.ini")}).status, 0);
    const auto checked = RunCli({"settings", "check", Path("Vendalorn.ini")});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("runs every 0 days 0 h 15 min 0 s"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("Inbox 1_1: \"/var/lib/vendalorn/in\""), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("process \"/usr/local/bin/import-orders\" (NoWait)"), std::string::npos);
    EXPECT_NE(checked.out.find("Outbox 1_1: \"/var/lib/vendalorn/out\", sends every *.csv"), std::string::npos);
    EXPECT_NE(checked.out.find("rename .csv to .sent when sent, .err when failed"), std::string::npos);
}

TEST_F(SettingsCommand, CheckEscapesControlBytesInValues)
{
    const auto checked =
        RunCli({"settings", "check", WriteEnciphered("Vendalorn.ini", kPlain + "Login=a\x1b[2Jb  \r\n")});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("login \"a\\x1B"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find('\x1b'), std::string::npos);
}

TEST_F(SettingsCommand, CheckReportsTheStartUpErrorOfAMissingSection)
{
    // ServerCount=2 with only a [Server1] section must fail as the agent's own start-up would,
    // naming SERVER2.
    const auto checked =
        RunCli({"settings", "check", WriteEnciphered("Vendalorn.ini", kPlain + "[System]\r\nServerCount=2\r\n")});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.err.find("A SERVER2 szekció nem található!"), std::string::npos) << checked.err;
}

// One damaged file: name becomes the test's name, action is the settings action to run, damage
// turns the correct stored bytes into the broken ones, and message must appear in standard error.
struct BrokenCase {
    const char* name;
    const char* action;
    std::function<std::string(const std::string& coded)> damage;
    const char* message;
};

class SettingsBroken : public SettingsCommand, public testing::WithParamInterface<BrokenCase> {};

TEST_P(SettingsBroken, FailWithAClearMessage)
{
    IniCoder coder("31740428");
    // damage receives the full stored form, trailing zero byte included.
    const std::string file = dir_.Write("Vendalorn.ini", GetParam().damage(coder.Encode(kPlain) + '\0')).string();
    const auto result = RunCli({"settings", GetParam().action, file});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

const char* const kNotEnciphered = "does not decipher with the settings key";

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsBroken,
    testing::Values(
        BrokenCase{"DecodeTruncated", "decode", [](const std::string& c) { return c.substr(0, c.size() / 2); },
                   kNotEnciphered},
        BrokenCase{"CheckTruncated", "check", [](const std::string& c) { return c.substr(0, c.size() / 2); },
                   kNotEnciphered},
        BrokenCase{"DecodeAltered", "decode",
                   [](std::string c) {
                       // Flips bit 0x20 of byte 10, a single change inside otherwise correct data.
                       c[10] ^= 0x20;
                       return c;
                   },
                   kNotEnciphered},
        BrokenCase{"CheckAltered", "check",
                   [](std::string c) {
                       c[10] ^= 0x20;
                       return c;
                   },
                   kNotEnciphered},
        BrokenCase{"DecodePlain", "decode", [](const std::string&) { return kPlain; }, kNotEnciphered},
        BrokenCase{"CheckPlain", "check", [](const std::string&) { return kPlain; }, "would read it as empty settings"},
        BrokenCase{"DecodeEmpty", "decode", [](const std::string&) { return std::string(); }, kNotEnciphered}),
    [](const testing::TestParamInfo<BrokenCase>& row) { return row.param.name; });

TEST_F(SettingsCommand, MissingFileIsReported)
{
    const auto decoded = RunCli({"settings", "decode", Path("none.ini")});
    EXPECT_EQ(decoded.status, 1);
    EXPECT_NE(decoded.err.find("cannot read"), std::string::npos);
    const auto checked = RunCli({"settings", "check", Path("none.ini")});
    EXPECT_EQ(checked.status, 1);
    // Check reports a missing file with the start-up message that contains its path; decode gives
    // a shorter one.
    EXPECT_NE(checked.err.find("A " + Path("none.ini") + " állomány nem található!"), std::string::npos) << checked.err;
}

TEST_F(SettingsCommand, EncodeIntoAMissingFolderFails)
{
    // Two missing folder levels make the write fail with status 1.
    const auto encoded = RunCli({"settings", "encode", "-o", Path("no/such/Vendalorn.ini")}, kPlain);
    EXPECT_EQ(encoded.status, 1);
    EXPECT_NE(encoded.err.find("fájl írása sikertelen"), std::string::npos) << encoded.err;
}

TEST(SettingsCommandUsage, HelpForEachAction)
{
    for (const char* action : {"decode", "encode", "check"}) {
        const auto help = RunCli({"settings", action, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("vendalorn-cli settings ") + action), std::string::npos);
    }
    const auto general = RunCli({"settings", "--help"});
    EXPECT_EQ(general.status, 0);
    EXPECT_NE(general.out.find("settings check"), std::string::npos);
}

TEST(SettingsCommandUsage, WrongArgumentsAreUsageErrors)
{
    // Each of these is a usage error with status 2: no action, an unknown action, two files for
    // decode, -o given to check, and -o with no value.
    EXPECT_EQ(RunCli({"settings"}).status, 2);
    EXPECT_EQ(RunCli({"settings", "frobnicate"}).status, 2);
    EXPECT_EQ(RunCli({"settings", "decode", "a", "b"}).status, 2);
    EXPECT_EQ(RunCli({"settings", "check", "-o", "x"}).status, 2);
    EXPECT_EQ(RunCli({"settings", "encode", "-o"}).status, 2);
}

}  // namespace
