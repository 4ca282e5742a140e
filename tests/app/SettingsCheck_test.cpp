/*
 * Tests of the settings checker. CheckSettings deciphers a settings file and reports every problem
 * in one pass. Each problem gives its line, section, key and a message, and the result also says
 * whether the file could be read and holds the settings that were loaded. The fixture builds a
 * valid file in a temporary folder, and each case appends lines that override it, so only the
 * intended problems show. StartRefusal turns the same findings into the reason for refusing to
 * start, or an empty string when there is none.
 */
#include "app/SettingsCheck.h"

#include "TempDir.h"
#include "textcoders/IniCoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

// What a row expects: a problem at section and key whose message holds text.
struct Expected {
    // Section name without brackets.
    std::string section;
    // Empty when the problem is the section as a whole, such as a missing or unread one.
    std::string key;
    // Needs only to occur somewhere in the message.
    std::string text;
};

class SettingsCheckTest : public testing::Test {
protected:
    // Creates the in and out folders, through a placeholder file in each, and a plain file for
    // cases that put a file where a folder belongs.
    SettingsCheckTest()
    {
        dir_.Write("in/.keep", "");
        dir_.Write("out/.keep", "");
        dir_.Write("a-file", "");
    }

    // One server on a remote host with TLS both ways, one inbox, one outbox;
    // every folder exists. Text appended after it overrides single keys (a
    // repeated section header merges its keys, and the later value wins).
    std::string Valid() const
    {
        // Dir() is joined directly to folder names such as "in", which must then match the folders
        // made in the constructor.
        return "[ConnStart]\nAutoConn=True\nTimeingType=Interval\nIHour=1\n"
               "[System]\nServerCount=1\n"
               "[Server1]\nServer=mail.example.com\nLogin=agent\nPassword=secret\nSenderAddr=a@example.com\n"
               "POP3Port=993\nSMTPPort=465\nIMAP4=True\nSMTPNeedChkLogin=True\nReceiveTLS=TLS\nSendTLS=TLS\n"
               "ForeignHanding=MoveTo\nForeignDirRoot=" +
               dir_.Dir() +
               "foreign\nInBoxCount=1\nOutBoxCount=1\n"
               "[InBox_1_1]\nDir=" +
               dir_.Dir() +
               "in\nIdentPrefix=ID:\nIdentIniKey=\nIdentString=42\n"
               "SubjectFileExt=sub\nBodyFileExt=txt\n"
               "[OutBox_1_1]\nDir=" +
               dir_.Dir() +
               "out\nTargetExt=csv\nTargetSrcIniKey=\nTarget=peer@example.com\n"
               "SubjectExt=\nSubjectSrcIniKey=\nSubject=ID:42\nSubjectSep=\nSubjectPrefix=\nSubjectIniKey=\n"
               "BodyExt=\nBodySrcIniKey=\nBody=hello\nBodySep=\nBodyPrefix=\nBodyIniKey=\n"
               "OkMoveToDir=True\nOkMoveDirRoot=" +
               dir_.Dir() + "sent\nErrMoveDirRoot=\n";
    }

    app::SettingsCheckResult Check(const std::string& text) const
    {
        // Enciphers with the loader's key and adds a NUL byte, as the real file has.
        return app::CheckSettings(dir_.Write("Vendalorn.ini", IniCoder(app::kSettingsKey).Encode(text) + '\0'));
    }

    static std::string Describe(const std::vector<app::SettingsProblem>& problems)
    {
        std::string text;
        for (const auto& p : problems)
            text += "  " + std::to_string(p.line) + " [" + p.section + "] " + p.key + ": " + p.message + "\n";
        return text;
    }

    // Requires the same count and each expected problem somewhere in the list, in any order.
    static void ExpectExactly(const std::vector<app::SettingsProblem>& problems, const std::vector<Expected>& expected)
    {
        EXPECT_EQ(problems.size(), expected.size()) << Describe(problems);
        for (const Expected& e : expected) {
            const bool found = std::any_of(problems.begin(), problems.end(), [&](const app::SettingsProblem& p) {
                return p.section == e.section && p.key == e.key && p.message.find(e.text) != std::string::npos;
            });
            EXPECT_TRUE(found) << "[" << e.section << "] " << e.key << " \"" << e.text << "\" not in\n"
                               << Describe(problems);
        }
    }

    TempDir dir_;
};

TEST_F(SettingsCheckTest, AValidFileHasNoProblem)
{
    const auto result = Check(Valid());
    EXPECT_TRUE(result.readable);
    EXPECT_EQ(result.problems, std::vector<app::SettingsProblem>{}) << Describe(result.problems);
    ASSERT_EQ(result.system.Servers.size(), 1u);
    // A valid file also loads, keeping the password written in the settings.
    EXPECT_EQ(result.system.Servers[0].Password, "secret");
}

TEST_F(SettingsCheckTest, EachKindOfProblemIsFound)
{
    struct Row {
        const char* name;
        std::string overrides;
        std::vector<Expected> expected;
    };
    // Each override adds only the problems listed. For ServerCount=0 that means the count itself
    // and three sections that are now never read.
    const std::vector<Row> rows = {
        {"misspelt key, with the nearest known name",
         "[Server1]\nRecieveTLS=STARTTLS\n",
         {{"Server1", "RecieveTLS", "talán ReceiveTLS?"}}},
        {"boolean other than True or False", "[Server1]\nIMAP4=yes\n", {{"Server1", "IMAP4", "\"yes\""}}},
        {"boolean written as a number", "[ConnStart]\nAutoConn=1\n", {{"ConnStart", "AutoConn", "False"}}},
        {"unknown enumeration word",
         "[Server1]\nForeignHanding=Move\n",
         {{"Server1", "ForeignHanding", "ismert szavak: NONE, DELETE, MOVETO"}}},
        {"unknown encryption word", "[Server1]\nSendTLS=SSL\n", {{"Server1", "SendTLS", "\"SSL\""}}},
        {"unknown schedule word", "[ConnStart]\nTimeingType=Daily\n", {{"ConnStart", "TimeingType", "\"Daily\""}}},
        {"unknown sign-in method",
         "[Server1]\nAuthMethod=CRAM-MD5\n",
         {{"Server1", "AuthMethod", "ismert szavak: AUTO, PLAIN, LOGIN, SCRAM-SHA-256"}}},
        {"token without a sign-in method that uses it",
         "[Server1]\nTokenCommand=echo token\n",
         {{"Server1", "TokenCommand", "AuthMethod=Auto"}}},
        {"number that is not a number", "[Server1]\nPOP3Port=abc\n", {{"Server1", "POP3Port", "nem szám"}}},
        {"port above the range", "[Server1]\nSMTPPort=99999\n", {{"Server1", "SMTPPort", "1 és 65535"}}},
        {"port zero", "[Server1]\nPOP3Port=0\n", {{"Server1", "POP3Port", "1 és 65535"}}},
        {"section the load never reads", "[InBox_1_2]\nDir=x\n", {{"InBox_1_2", "", "nem olvassa"}}},
        {"missing server section", "[System]\nServerCount=2\n", {{"Server2", "", "hiányzó szekció"}}},
        {"missing outbox folder", "[OutBox_1_1]\nDir=" + dir_.Dir() + "gone\n", {{"OutBox_1_1", "Dir", "nem létezik"}}},
        {"outbox that is a file",
         "[OutBox_1_1]\nDir=" + dir_.Dir() + "a-file\n",
         {{"OutBox_1_1", "Dir", "nem létezik"}}},
        {"inbox that cannot be created",
         "[InBox_1_1]\nDir=" + dir_.Dir() + "a-file/in\n",
         {{"InBox_1_1", "Dir", "nem is hozható létre"}}},
        {"target root that is a file",
         "[OutBox_1_1]\nOkMoveDirRoot=" + dir_.Dir() + "a-file\n",
         {{"OutBox_1_1", "OkMoveDirRoot", "nem mappa"}}},
        {"receiving in plain text", "[Server1]\nReceiveTLS=None\n", {{"Server1", "ReceiveTLS", "titkosítatlanul"}}},
        {"sending a login in plain text", "[Server1]\nSendTLS=None\n", {{"Server1", "SendTLS", "titkosítatlanul"}}},
        {"no server at all, so its sections go unread",
         "[System]\nServerCount=0\n",
         {{"System", "ServerCount", "egyetlen szervert sem"},
          {"Server1", "", "nem olvassa"},
          {"InBox_1_1", "", "nem olvassa"},
          {"OutBox_1_1", "", "nem olvassa"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The override comes after the valid text, so its later value wins for that key.
        ExpectExactly(Check(Valid() + row.overrides).problems, row.expected);
    }
}

TEST_F(SettingsCheckTest, PlainTextOnTheMachineItselfIsNoProblem)
{
    // A loopback server may use no encryption both ways without a problem.
    const auto result = Check(Valid() + "[Server1]\nServer=127.0.0.1\nReceiveTLS=None\nSendTLS=None\n");
    EXPECT_EQ(result.problems, std::vector<app::SettingsProblem>{}) << Describe(result.problems);
}

TEST_F(SettingsCheckTest, EveryProblemOfAFileIsFoundInOnePassWithItsLine)
{
    const std::string valid = Valid();
    // Every line of the valid text ends in LF, so n is its line count and the first appended line
    // is n + 1.
    const std::size_t n = static_cast<std::size_t>(std::count(valid.begin(), valid.end(), '\n'));
    const std::string text = valid +
                             "[Server1]\n"            // line n + 1
                             "RecieveTLS=STARTTLS\n"  // n + 2
                             "IMAP4=on\n"             // n + 3
                             "POP3Port=99999\n"       // n + 4
                             "ForeignHanding=Move\n"  // n + 5
                             "[ConnStart]\n"          // n + 6
                             "AutoConn=yes\n";        // n + 7
    const auto result = Check(text);
    std::vector<std::pair<std::size_t, std::string>> seen;
    for (const auto& p : result.problems)
        seen.emplace_back(p.line, p.key);
    // Problems come in file order, and the repeated section headers on lines n + 1 and n + 6 give
    // none.
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{{n + 2, "RecieveTLS"},
                                                                      {n + 3, "IMAP4"},
                                                                      {n + 4, "POP3Port"},
                                                                      {n + 5, "ForeignHanding"},
                                                                      {n + 7, "AutoConn"}}))
        << Describe(result.problems);
}

TEST_F(SettingsCheckTest, EveryMissingKeyIsListedNotOnlyTheFirst)
{
    // A bare file with one server and one inbox, leaving most required keys out.
    const auto result = Check(
        "[System]\nServerCount=1\n[Server1]\nServer=mail.example.com\nInBoxCount=1\n"
        "[InBox_1_1]\nDir=" +
        dir_.Dir() + "in\n");
    std::vector<std::string> missing;
    for (const auto& p : result.problems)
        if (p.message == "hiányzó kulcs")
            missing.push_back(p.section + "/" + p.key);
    // Missing keys are listed section by section, in the order the keys are expected within each
    // section.
    EXPECT_EQ(missing,
              (std::vector<std::string>{"Server1/Login", "Server1/Password", "Server1/SenderAddr",
                                        "Server1/ForeignDirRoot", "InBox_1_1/IdentPrefix", "InBox_1_1/IdentIniKey",
                                        "InBox_1_1/IdentString", "InBox_1_1/SubjectFileExt", "InBox_1_1/BodyFileExt"}))
        << Describe(result.problems);
    // The section header's line stands beside a key that is missing from it.
    EXPECT_EQ(result.problems.front().line, 3u);
}

TEST_F(SettingsCheckTest, AFileThatDoesNotDecipherCannotBeChecked)
{
    // Plain text that was never enciphered, so deciphering fails.
    dir_.Write("Vendalorn.ini", Valid());
    // An unreadable file gives one problem and no others.
    const auto result = app::CheckSettings((dir_ / "Vendalorn.ini").string());
    EXPECT_FALSE(result.readable);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_NE(result.problems[0].message.find("nem fejthető vissza"), std::string::npos);
}

TEST_F(SettingsCheckTest, StartIsRefusedForAFileThatDoesNotDecipherOrNamesNoServer)
{
    const std::string file = (dir_ / "Vendalorn.ini").string();
    dir_.Write("Vendalorn.ini", Valid());
    EXPECT_NE(app::StartRefusal(file, {}).find("nem fejthető vissza"), std::string::npos);
    // Check rewrites the same file, now readable but with no server.
    Check("[System]\nServerCount=0\n");
    EXPECT_NE(app::StartRefusal(file, {}).find("egyetlen szervert sem"), std::string::npos);
    // For a valid file and its loaded settings, the refusal is an empty string.
    EXPECT_EQ(app::StartRefusal(file, Check(Valid()).system), "");
}

}  // namespace
