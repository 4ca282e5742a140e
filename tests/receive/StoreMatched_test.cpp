// Storing one matched message, straight from the message at hand: what lands
// in the inbox folder, what is logged, and which processes are noted. No
// server, no thread.

#include "MessageFixture.h"

#include "TempDir.h"
#include "receive/ForeignMail.h"
#include "receive/Storing.h"

#include <gtest/gtest.h>

namespace {

using receivetest::HeadersOf;
using receivetest::MailWithAttachments;
using receivetest::MessageFixture;
using Files = std::vector<std::pair<std::string, std::string>>;

struct StoreCase {
    const char* name;
    // Attachment rules as mask and extension; each rule stores at most one attachment under the
    // message's base name with the rule's extension.
    std::vector<stAttachment> rules;
    // Attachments put into the mail, as file name and bytes.
    Files attachments;
    Files stored;                     // beside the subject and body files: name, bytes
    std::vector<std::string> logged;  // "%t" stands for the inbox folder
};

void PrintTo(const StoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoreMatchedTest : public testing::TestWithParam<StoreCase> {};

TEST_P(StoreMatchedTest, StoresWhatTheRulesPick)
{
    const StoreCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string text = MailWithAttachments("a@x.test", "ORD-1", "body", c.attachments);
    MessageFixture f(HeadersOf(text), text);
    stInBox B;
    B.Dir = (dir / "in").string();
    B.SubjectFileExt = "sub";
    B.BodyFileExt = "txt";
    B.Attachments = c.rules;
    receive::CycleTempFolder temp;
    std::vector<std::string> logged;
    // The cycle's time yields the 20240305_071502 part of every name, message number 7 completes
    // the base, the real file operations write to disk, and log lines are collected into logged.
    const receive::StoreContext context{receive::MakeCycleValues({2024, 3, 5, 7, 15, 2}),
                                        receive::SystemStoreFileOps(),
                                        temp,
                                        [&](const std::string& line) { logged.push_back(line); },
                                        {},
                                        nullptr};
    receive::ProcessMap processes;
    receive::MessageAtHand message = f.AtHand("7");

    // Storing must succeed here, or the file checks below would mean nothing.
    ASSERT_TRUE(receive::StoreMatched(message, B, context, processes));

    Files expected = c.stored;
    // The subject file holds the bare subject; the body gets CRLF line ends and a closing CRLF, so
    // body becomes body\r\n.
    expected.emplace_back("20240305_071502_7.sub", "ORD-1");
    expected.emplace_back("20240305_071502_7.txt", "body\r\n");
    // Sorted to compare against FilesBelow, which lists names sorted.
    std::sort(expected.begin(), expected.end());
    Files found;
    for (const std::string& name : testsupport::TempDir::FilesBelow(dir / "in"))
        found.emplace_back(name, testsupport::TempDir::Read(dir / "in" / name));
    EXPECT_EQ(found, expected);
    std::vector<std::string> expectedLog;
    for (std::string line : c.logged) {
        // Only the first %t in a line is replaced, which covers every line listed, as each names
        // one target.
        if (const std::size_t at = line.find("%t"); at != std::string::npos)
            line.replace(at, 2, B.Dir);
        expectedLog.push_back(line);
    }
    EXPECT_EQ(logged, expectedLog);
}

// LaterRuleOfTheSameExtensionReplaces: both rules target .dat, so the csv written second takes the
// name and only C remains; when the later rule finds nothing, the earlier P stays and the miss is
// logged with that same target.
INSTANTIATE_TEST_SUITE_P(
    Rules, StoreMatchedTest,
    testing::Values(
        StoreCase{"OneRuleEach",
                  {{"*.pdf", "pdf"}, {"*.csv", "csv"}},
                  {{"a.pdf", "P"}, {"b.csv", "C"}},
                  {{"20240305_071502_7.csv", "C"}, {"20240305_071502_7.pdf", "P"}},
                  {}},
        StoreCase{"LaterRuleOfTheSameExtensionReplaces",
                  {{"*.pdf", "dat"}, {"*.csv", "dat"}},
                  {{"a.pdf", "P"}, {"b.csv", "C"}},
                  {{"20240305_071502_7.dat", "C"}},
                  {}},
        StoreCase{"LaterRuleThatFindsNothingKeepsTheEarlierFile",
                  {{"*.pdf", "dat"}, {"*.xls", "dat"}},
                  {{"a.pdf", "P"}},
                  {{"20240305_071502_7.dat", "P"}},
                  {"A *.xls maszknak megfelő nem létezik! (%t/20240305_071502_7.dat)"}},
        StoreCase{"OneAttachmentForTwoRules",
                  {{"*.pdf", "pdf"}, {"a.*", "bak"}},
                  {{"a.pdf", "P"}},
                  {{"20240305_071502_7.bak", "P"}, {"20240305_071502_7.pdf", "P"}},
                  {}},
        StoreCase{"SeveralMatchTheFirstIsStored",
                  {{"*.pdf", "pdf"}},
                  {{"one.pdf", "1"}, {"two.pdf", "2"}},
                  {{"20240305_071502_7.pdf", "1"}},
                  {"Több a *.pdf maszknak megfelő is létezik! (%t/20240305_071502_7.pdf)"}},
        StoreCase{"MalformedMask", {{"[", "x"}}, {{"a.pdf", "P"}}, {}, {"A [ maszk hibás! (%t/20240305_071502_7.x)"}}),
    [](const testing::TestParamInfo<StoreCase>& param) { return std::string(param.param.name); });

struct StoreFixture {
    // The log sink is bound to this object, and context may take temp by reference only because
    // temp is declared before context and so is built first.
    StoreFixture()
        : context{receive::MakeCycleValues({2024, 3, 5, 7, 15, 2}),
                  receive::SystemStoreFileOps(),
                  temp,
                  [this](const std::string& line) { logged.push_back(line); },
                  {},
                  nullptr}
    {
        B.Dir = (dir / "in").string();
        B.SubjectFileExt = "sub";
        B.BodyFileExt = "txt";
        // Three process settings, one of them disabled, to show which ones storing notes.
        B.Processes = {{"import", pcNoWait}, {"off", pcDisabled}, {"report", pcWaitForEnd}};
    }
    testsupport::TempDir dir;
    stInBox B;
    receive::CycleTempFolder temp;
    std::vector<std::string> logged;
    receive::StoreContext context;
    receive::ProcessMap processes;
};

TEST(StoreMatched, AMessageThatCannotBeLoadedLeavesNothingAndNotesNoProcess)
{
    StoreFixture s;
    const std::string text = MailWithAttachments("a@x.test", "ORD-1", "body", {{"a.pdf", "P"}});
    // The headers can be listed but the full fetch fails.
    MessageFixture f(HeadersOf(text), std::nullopt);
    receive::MessageAtHand message = f.AtHand();

    EXPECT_FALSE(receive::StoreMatched(message, s.B, s.context, s.processes));

    // Even the subject file, which needs no body, is written only after the message has loaded.
    EXPECT_TRUE(testsupport::TempDir::FilesBelow(s.dir.Path()).empty()) << "not even the subject file";
    EXPECT_TRUE(s.processes.empty());
}

TEST(StoreMatched, PreservedNamesReplaceTheRulesAndProcessesAreNotedOnce)
{
    StoreFixture s;
    s.B.Attachments = {{"*", "att"}};
    // The block at the body's end names f.bin as Q3.xls, and that name replaces the catch-all
    // rule, so no .att file appears.
    const std::string text =
        MailWithAttachments("a@x.test", "ORD-1", "Hello\n%*!Vendalorn_Env!*%;*PresNa*;Q3.xls=f.bin", {{"f.bin", "Q3"}});
    MessageFixture f(HeadersOf(text), text);
    // import is already noted, as if by an earlier message; storing must not add it a second time.
    s.processes.emplace("import", pcNoWait);
    receive::MessageAtHand message = f.AtHand();

    EXPECT_TRUE(receive::StoreMatched(message, s.B, s.context, s.processes));

    EXPECT_EQ(testsupport::TempDir::FilesBelow(s.dir / "in"),
              (std::vector<std::string>{"20240305_071502_7.sub", "20240305_071502_7.txt", "Q3.xls"}));
    // The block is removed from the body file, leaving Hello with a CRLF.
    EXPECT_EQ(testsupport::TempDir::Read(s.dir / "in/20240305_071502_7.txt"), "Hello\r\n");
    EXPECT_EQ(testsupport::TempDir::Read(s.dir / "in/Q3.xls"), "Q3");
    // off is disabled and so never noted; report is added beside the import noted before.
    EXPECT_EQ(s.processes, (receive::ProcessMap{{"import", pcNoWait}, {"report", pcWaitForEnd}}));
    EXPECT_TRUE(s.logged.empty());
}

}  // namespace
