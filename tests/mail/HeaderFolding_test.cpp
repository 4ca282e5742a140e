// Header lines of an outgoing message stay within 998 bytes where they can be
// folded, and folding never makes a blank line that would end the header.
#include "mail/LumoMsg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The header lines of the written message (up to its first empty line).
std::vector<std::string> HeaderOf(TLumoMsg& message)
{
    // Setting Date keeps the header the same across runs. The helper changes the message it is
    // given.
    message.Date = "Mon, 04 Mar 2024 12:00:00 +0100";
    message.FillRawMail();
    std::vector<std::string> header;
    for (const std::string& line : message.RawMail) {
        // The first empty line ends the header; later lines belong to the body.
        if (line.empty())
            break;
        header.push_back(line);
    }
    return header;
}

struct FoldCase {
    const char* name;
    std::string to;
};

class HeaderFolding : public testing::TestWithParam<FoldCase> {};

TEST_P(HeaderFolding, LongLinesFoldAtBlanksWithoutBlankLines)
{
    TLumoMsg message;
    message.From = "agent@example.test";
    message.SendTo = GetParam().to;
    message.Subject = "s";
    const std::vector<std::string> header = HeaderOf(message);

    std::string unfolded;
    bool inTo = false;
    for (const std::string& line : header) {
        // The 998-byte cap and the no-blank-line rule are checked on every header line, not only
        // on To.
        EXPECT_LE(line.size(), 998u) << line.substr(0, 40);
        EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a blank line ends the header";
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        // A line opening with a blank or tab continues the previous field. Any other line starts a
        // new field and decides whether the lines that follow are collected.
        if (!continuation)
            inTo = line.starts_with("To: ");
        if (inTo)
            unfolded += line;
    }
    // Lines are joined without removing anything. Equality therefore means folding only inserted
    // CRLFs before blanks that were already there.
    EXPECT_EQ(unfolded, "To: " + GetParam().to) << "folding only adds line ends";
    EXPECT_THAT(header, testing::Contains("MIME-Version: 1.0"));
}

// Joins count addresses with comma and blank. For 300 that is 7,988 bytes: 10 addresses of 23
// characters, 90 of 24 and 200 of 25, plus 299 two-byte separators. That is far beyond 998.
std::string Addresses(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += (i ? ", " : "") + std::string("recipient") + std::to_string(i) + "@example.test";
    return list;
}

// The run-of-blanks row puts 700 blanks in a row, where a fold must never leave a line made only
// of blanks.
INSTANTIATE_TEST_SUITE_P(Table, HeaderFolding,
                         testing::Values(FoldCase{"Short", "a@example.test"}, FoldCase{"ManyAddresses", Addresses(300)},
                                         FoldCase{"RunOfBlanks",
                                                  Addresses(30) + "," + std::string(700, ' ') + Addresses(30)}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HeaderFoldingLimits, AStretchWithoutBlanksStaysWhole)
{
    TLumoMsg message;
    message.From = "agent@example.test";
    // 1,213 characters without a blank cannot be folded below 998. The test only expects the
    // address whole, on a continuation line of its own.
    message.SendTo = std::string(1200, 'a') + "@example.test";
    message.Subject = "s";
    EXPECT_THAT(HeaderOf(message), testing::Contains(" " + message.SendTo));
}

}  // namespace
