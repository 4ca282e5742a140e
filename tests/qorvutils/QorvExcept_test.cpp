/*
 * Tests the exception classes. It checks how a message template is filled from its argument list,
 * which text each code selects, and how codes sort into error and critical. It also checks how
 * subclasses and system errors build their messages. FormatText (through QorvExceptBaseArg) and
 * ReplaceNumbered are run on placeholder edge cases; the rest construct an exception and read back
 * what(), GetErrorText and its flags.
 */
#include "qorvutils/QorvExcept.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct FormatCase {
    const char* name;
    std::string text;
    std::vector<std::string> args;
    std::string expected;
};

class FormatTextTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextTest, FillsPlaceholders)
{
    const FormatCase& c = GetParam();
    QorvExceptBaseArg e(1, StrVector(c.args));
    EXPECT_EQ(e.FormatText(c.text), c.expected);
}

// %n takes the n-th argument counting from 1. A number past the list loses its percent sign but
// keeps its digits, even a huge one, while %0, %x and a trailing % stay as written. Unused
// arguments are appended after a newline as " (a, b)", and %% collapses to one percent sign. With
// no arguments at all, the text is returned untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTextTest,
    testing::Values(FormatCase{"Swapped", "%2 and %1", {"a", "b"}, "b and a"},
                    FormatCase{"BeyondList", "%3", {"a", "b"}, "3\n (a, b)"},
                    FormatCase{"ZeroAndLetterStay", "%0 %x", {"a"}, "%0 %x\n (a)"},
                    FormatCase{"PercentPercent", "100%%", {"a"}, "100%\n (a)"},
                    FormatCase{"StringPlaceholders", "x%s y%s", {"1", "2", "3"}, "x1 y2\n (3)"},
                    FormatCase{"TrailingPercent", "50%", {"a"}, "50%\n (a)"},
                    FormatCase{"NoArgsUnchanged", "%% %1 %s", {}, "%% %1 %s"},
                    FormatCase{"RepeatedNumber", "%1-%1", {"z"}, "z-z"},
                    FormatCase{"MultiDigit", "%12", {"a"}, "12\n (a)"},
                    FormatCase{"MultiDigitInRange",
                               "%10.",
                               {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"},
                               "ten.\n (1, 2, 3, 4, 5, 6, 7, 8, 9)"},
                    FormatCase{"HugeNumber", "%99999999999999999999999", {"a"}, "99999999999999999999999\n (a)"},
                    FormatCase{"NumberedThenString", "%2 %s", {"a", "b", "c"}, "b a\n (c)"},
                    FormatCase{"ArgumentBringsPercentS", "%s", {"<%s>", "x"}, "<x>"},
                    FormatCase{"SurplusAfterNumbered", "%1", {"a", "b", "c"}, "a\n (b, c)"},
                    FormatCase{"EmptyText", "", {"a"}, "\n (a)"}),
    [](const testing::TestParamInfo<FormatCase>& param) { return std::string(param.param.name); });

// ReplaceNumbered fills only %n placeholders and writes the arguments it never used, in their
// order, to the vector given. A second call replaces that list rather than adding to it.
TEST(ReplaceNumberedTest, ReportsUnusedArgumentsInOrder)
{
    StrVector unused;
    EXPECT_EQ(ReplaceNumbered("%3 %1",
                              StrVector() << "a"
                                          << "b"
                                          << "c"
                                          << "d",
                              &unused),
              "c a");
    EXPECT_EQ(unused, (StrVector() << "b"
                                   << "d"));
    ReplaceNumbered("none", StrVector() << "a", &unused);
    EXPECT_EQ(unused, StrVector("a"));
}

// Codes without an entry, negative ones included, fall back to one shared text. With no arguments,
// what() gives the template raw, %s placeholders and all.
TEST(QorvExceptBaseTest, TextsByCode)
{
    const struct {
        std::int32_t code;
        const char* text;
    } cases[] = {
        {0, "Nincs hiba!"},
        {9, "Érvénytelen objektum!"},
        {20, "A \"%s %s\" futtatása során hibalépett fel! Hibkód: %s"},
        {21, "Ismeretlen hiba!"},
        {250, "Inicializáció megszakadt"},
        {251, "Ismeretlen hiba!"},
        {500, "Ismeretlen hiba!"},
        {-1, "Ismeretlen hiba!"},
    };
    for (const auto& c : cases) {
        QorvExceptBase e(c.code);
        EXPECT_STREQ(e.what(), c.text) << c.code;
        EXPECT_EQ(e.GetErrorText(), c.text) << c.code;
    }
    // A string given instead of a code becomes what() directly.
    EXPECT_STREQ(QorvExceptBase("explicit").what(), "explicit");
}

TEST(QorvExceptBaseTest, ErrorAndCriticalAcrossCodeRanges)
{
    // Across these cases, IsError is false only for 250 to 499, and IsCritical is true for −1, 1
    // to 4, 8, 9 and from 500 up.
    const struct {
        std::int32_t code;
        bool error;
        bool critical;
    } cases[] = {
        {-1, true, true},  {0, true, false},   {1, true, true},     {2, true, true},     {3, true, true},
        {4, true, true},   {5, true, false},   {8, true, true},     {9, true, true},     {10, true, false},
        {20, true, false}, {249, true, false}, {250, false, false}, {260, false, false}, {499, false, false},
        {500, true, true}, {551, true, true},  {705, true, true},
    };
    for (const auto& c : cases) {
        QorvExceptBase e(c.code);
        EXPECT_EQ(e.IsError(), c.error) << c.code;
        EXPECT_EQ(e.IsCritical(), c.critical) << c.code;
        // For every listed code, the base class reports no critical class and empty extra info.
        EXPECT_FALSE(e.IsCriticalClass());
        EXPECT_EQ(e.GetExtraInfo(), "");
    }
}

TEST(QorvExceptBaseTest, VectorExceptIsCriticalWithItsMessage)
{
    // Default-constructed, it carries code −1 and its own message, and it counts as critical.
    QvVectorExcept e;
    EXPECT_STREQ(e.what(), "Hiányzó elem!");
    EXPECT_EQ(e.Code, -1);
    EXPECT_TRUE(e.IsCritical());
}

TEST(QorvExceptSubclassTest, TablesAndFallBacks)
{
    // Each subclass has its own table. Code 9 falls back to the shared default in QorvIniExcept
    // but to the base text in QorvFileExcept, and QorvExceptDateTime reaches the base table for
    // 250.
    EXPECT_STREQ(QorvIniExcept(551, StrVector("Server1")).what(), "A Server1 szekció nem található!");
    EXPECT_EQ(QorvIniExcept(9).GetErrorText(), "Ismeretlen hiba!");
    EXPECT_EQ(QorvFileExcept(9).GetErrorText(), "Érvénytelen objektum!");
    EXPECT_EQ(QorvFileExcept(715).GetErrorText(), "Ismeretlen hiba!");
    EXPECT_EQ(qorvDate::QorvExceptDateTime(663).GetErrorText(), "Dátum tár írási hiba");
    EXPECT_EQ(qorvDate::QorvExceptDateTime(250).GetErrorText(), "Inicializáció megszakadt");
    // StrVector also takes numbers through <<. GetErrorText keeps the %1 to %3 template, while
    // what() holds the filled message.
    QorvFileExcept space(706, StrVector() << "/srv/data" << 120 << 80);
    EXPECT_STREQ(space.what(), "A /srv/data útvonalon nincs elég hely!\nSzükséges: 120; Rendelkezésre áll: 80");
    EXPECT_EQ(space.GetErrorText(), "A %1 útvonalon nincs elég hely!\nSzükséges: %2; Rendelkezésre áll: %3");
}

TEST(QorvExceptSubclassTest, CopiedWholeWhenThrown)
{
    try {
        // Catching by base reference keeps the thrown type, its arguments, and its QorvErrPos of
        // module, function and line.
        throw QorvFileExcept(700, QorvErrPos("GenModules/QorvUtils/FILE", "Files::Open", 12), StrVector("a.txt"));
    } catch (const QorvExceptBase& e) {
        const auto* file = dynamic_cast<const QorvFileExcept*>(&e);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->Args, StrVector("a.txt"));
        EXPECT_EQ(e.Pos.Function, "Files::Open");
        EXPECT_EQ(e.Pos.Line, 12);
        EXPECT_STREQ(e.what(), "A a.txt megnyitása sikertelen!");
    }
}

TEST(QorvExceptSysTest, SystemTextThenArguments)
{
    // For system errors, the message is the strerror text for the code, and the arguments follow
    // it in the appended list.
    QorvExceptSys e(ENOENT, QorvErrPos("m", "f", 1), StrVector("/srv/x/y"));
    EXPECT_EQ(e.Code, ENOENT);
    EXPECT_EQ(e.GetErrorText(), std::string(strerror(ENOENT)));
    EXPECT_EQ(std::string(e.what()), std::string(strerror(ENOENT)) + "\n (/srv/x/y)");
    EXPECT_TRUE(e.IsCritical());
}

TEST(QorvExceptSysTest, UnknownCodeBecomesTheOnlyArgument)
{
    // An unknown code is kept as Code, but the message becomes the EINVAL text and the code, as
    // text, replaces the arguments given.
    QorvExceptSys e(987654, QorvErrPos(), StrVector("/srv/x/y"));
    EXPECT_EQ(e.Code, 987654);
    EXPECT_EQ(e.Message, std::string(strerror(EINVAL)));
    EXPECT_EQ(e.Args, StrVector("987654"));
}

}  // namespace
