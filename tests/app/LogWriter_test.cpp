/*
 * Tests of the log writer. Each Write appends one CR LF line to the file: a bracketed clock stamp,
 * three blanks, then the message. Lines from two threads writing at once never mix inside a line.
 * A line that cannot reach the file goes to a fallback stream with the path and the system's
 * reason, and Write does not throw. Entries() counts the lines either way, and a fake clock fixes
 * the stamp so whole file contents can be compared.
 */
#include "app/LogWriter.h"

#include "AppTestDoubles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

using apptest::FakeClock;
using testsupport::TempDir;

// Splits only on CR LF, so a lone LF stays inside a line. Text after the last CR LF fails the test
// instead of being returned, so "a\r\nb" gives {"a"} and a failure.
std::vector<std::string> SplitCrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each round, start moves past the two-byte separator.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

TEST(LogWriter, LineIsStampThreeBlanksMessageCrLfAppended)
{
    TempDir dir;
    FakeClock clock;
    // The fields are year, month, day, hour, minute and second. Each is padded to two digits in
    // the stamp, so 3 and 5 become 03 and 05.
    clock.Set({2024, 3, 5, 7, 15, 2});
    const auto path = dir / "Vendalorn.Log";
    // The file already exists; the writer must append to it and not truncate it.
    dir.Write("Vendalorn.Log", "earlier\r\n");
    app::LogWriter log(path.string(), clock);

    log.Write("Sikertelen POP3 kapcsolódás. A szerver nem válaszol.");
    clock.Set({2031, 12, 31, 23, 59, 59});
    log.Write("második");

    EXPECT_EQ(TempDir::Read(path),
              "earlier\r\n"
              "[2024.03.05 - 07.15.02]   Sikertelen POP3 kapcsolódás. A szerver nem válaszol.\r\n"
              "[2031.12.31 - 23.59.59]   második\r\n");
    EXPECT_EQ(log.Entries(), 2u);
}

TEST(LogWriter, TwoThreadsWritingAtOnceGiveOnlyWholeLines)
{
    TempDir dir;
    FakeClock clock;
    const auto path = dir / "Vendalorn.Log";
    app::LogWriter log(path.string(), clock);
    constexpr int kLinesPerThread = 1000;
    const auto writeMany = [&log](char tag) {
        for (int i = 0; i < kLinesPerThread; ++i)
            log.Write(std::string(1, tag) + " line " + std::to_string(i) + " " + std::string(40, tag));
    };

    std::thread first(writeMany, 'a');
    std::thread second(writeMany, 'b');
    first.join();
    second.join();

    // The clock is never set in this test, so every line carries the same default stamp.
    const std::string stamp = "[2024.03.04 - 12.00.00]   ";
    // Holds the next expected index for each writer, so a lost, repeated or reordered line of one
    // thread fails the test.
    int next[2] = {0, 0};
    const auto lines = SplitCrLfLines(TempDir::Read(path));
    ASSERT_EQ(lines.size(), 2u * kLinesPerThread);
    for (const std::string& line : lines) {
        // An rfind at position 0 checks only for a prefix.
        ASSERT_EQ(line.rfind(stamp, 0), 0u) << line;
        const char tag = line[stamp.size()];
        ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
        const int writer = tag == 'a' ? 0 : 1;
        // Each writer's lines are whole and keep their order.
        const std::string expected =
            std::string(1, tag) + " line " + std::to_string(next[writer]++) + " " + std::string(40, tag);
        EXPECT_EQ(line.substr(stamp.size()), expected);
    }
}

TEST(LogWriter, ALineThatCannotBeWrittenGoesToTheFallbackWithTheReason)
{
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    TempDir dir;
    dir.Write("folder/placeholder", "");
    // Three failures: the path is a folder, the parent folder is missing, and /dev/full refuses
    // every write with "no space".
    for (const Case& c : {Case{"a folder", (dir / "folder").string(), "Is a directory"},
                          Case{"no folder", (dir / "missing" / "Vendalorn.Log").string(), "No such file or directory"},
                          Case{"full disk", "/dev/full", "No space left on device"}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        clock.Set({2024, 3, 5, 7, 15, 2});
        std::ostringstream fallback;
        app::LogWriter log(c.path, clock, fallback);

        EXPECT_NO_THROW(log.Write("Sikertelen POP3 kapcsolódás."));

        // The fallback line is the path, the reason in parentheses, then the full stamped line,
        // ending in a plain LF instead of CR LF.
        EXPECT_EQ(fallback.str(), c.path + ": cannot write the log (" + c.reason +
                                      "): [2024.03.05 - 07.15.02]   Sikertelen POP3 kapcsolódás.\n");
        EXPECT_EQ(log.Entries(), 1u);
    }
    // Like the journal, the writer does not create a missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
