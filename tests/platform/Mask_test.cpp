/*
 * Table tests for platform::Mask, a file-name wildcard matcher: * takes any run, ? exactly one
 * character, brackets a set or range with ! for negation, and letters match without regard to
 * case. Malformed masks throw MaskError when constructed, and a final case checks that many stars
 * cannot make matching slow.
 */
#include "platform/Mask.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
    const char* mask;
    const char* name;
    bool matches;
};

class MaskMatches : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskMatches, AgreesWithTable)
{
    const MaskCase& c = GetParam();
    EXPECT_EQ(platform::Mask(c.mask).Matches(c.name), c.matches) << c.mask << " vs " << c.name;
}

// Cases worth noting: "[A-C]x" matches "bX", so case folding holds inside ranges too; "**" behaves
// like "*"; an empty mask matches only an empty name; "a*" needs at least the a, so it fails on
// "".
INSTANTIATE_TEST_SUITE_P(
    Table, MaskMatches,
    testing::Values(MaskCase{"*", "", true}, MaskCase{"*", "anything.txt", true}, MaskCase{"*.txt", "a.txt", true},
                    MaskCase{"*.txt", "b.txtx", false},     // no short-name aliases here
                    MaskCase{"*.TXT", "Report.txt", true},  // letters fold
                    MaskCase{"a?c", "abc", true}, MaskCase{"a?c", "ac", false}, MaskCase{"[abc]*", "Beta", true},
                    MaskCase{"[!abc]*", "beta", false}, MaskCase{"[!abc]*", "delta", true},
                    MaskCase{"file[0-9].dat", "file7.dat", true}, MaskCase{"file[0-9].dat", "fileX.dat", false},
                    MaskCase{"[A-C]x", "bX", true}, MaskCase{"*a*b*c", "xxaxxbxxc", true},
                    MaskCase{"*a*b*c", "xxaxxcxxb", false}, MaskCase{"**.eml", "x.eml", true}, MaskCase{"", "", true},
                    MaskCase{"", "a", false}, MaskCase{"a*", "", false}));

TEST(Mask, MalformedMasksRaiseMaskError)
{
    // Each mask has an unclosed or empty bracket set.
    for (const char* bad : {"[abc", "*.[", "[!]", "[]"})
        EXPECT_THROW(platform::Mask{bad}, platform::MaskError) << bad;
}

TEST(Mask, ManyStarsStayFast)
{
    // A backtracking matcher without a bound would take exponential time here.
    const std::string name(5000, 'a');
    // 5000 letters with no b: every way of placing the eight stars has to fail, and the test
    // completes quickly only if the matcher avoids trying them one by one.
    EXPECT_FALSE(platform::Mask("*a*a*a*a*a*a*a*a*b").Matches(name));
}

}  // namespace
