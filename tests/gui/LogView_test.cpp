// The log's last lines: line ends of either kind, a log larger than the part
// read, a missing file.

#include "gui/LogView.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns the QStringList into standard strings so that EXPECT_EQ can compare it with the expected
// vector and print both.
std::vector<std::string> Lines(const QStringList& lines)
{
    std::vector<std::string> result;
    for (const QString& line : lines)
        result.push_back(line.toStdString());
    return result;
}

struct TailCase {
    const char* name;
    std::string log;
    int count;
    std::vector<std::string> expected;
};

class LastLinesTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(LastLinesTest, GivesTheEndOfTheLog)
{
    const TailCase& c = GetParam();
    testsupport::TempDir dir;
    // Each case writes its log to a fresh temporary folder.
    const auto path = dir.Write("Vendalorn.Log", c.log);
    EXPECT_EQ(Lines(gui::LastLines(path.string(), c.count)), c.expected);
}

// 2000 lines of about 330 bytes each, roughly 660 KB. Each line ends in its own number, so the
// last two lines must end in 1999 and 2000 and show that reading did not start in the middle of a
// line.
std::string ManyLongLines()
{
    std::string log;
    for (int i = 1; i <= 2000; ++i)
        log += "[2026.12.13 - 01.02.03]   " + std::string(300, 'x') + " " + std::to_string(i) + "\r\n";
    return log;
}

// Line ends are removed from the result, and a last line without an end still counts. LF and CR LF
// may be mixed in one log.
INSTANTIATE_TEST_SUITE_P(Logs, LastLinesTest,
                         ::testing::Values(TailCase{"Empty", "", 5, {}},
                                           TailCase{"FewerThanAsked", "a\r\nb\r\n", 5, {"a", "b"}},
                                           TailCase{"LastOfMany", "a\r\nb\r\nc\r\nd\r\n", 2, {"c", "d"}},
                                           TailCase{"LastLineWithoutEnd", "a\nb\r\nc", 2, {"b", "c"}},
                                           TailCase{"LargerThanThePartRead",
                                                    ManyLongLines(),
                                                    2,
                                                    {"[2026.12.13 - 01.02.03]   " + std::string(300, 'x') + " 1999",
                                                     "[2026.12.13 - 01.02.03]   " + std::string(300, 'x') + " 2000"}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LastLinesMissingTest, AMissingLogHasNoLines)
{
    testsupport::TempDir dir;
    // A missing log gives an empty list instead of an error.
    EXPECT_TRUE(gui::LastLines((dir.Path() / "Vendalorn.Log").string(), 5).isEmpty());
}

}  // namespace
