/*
 * Checks small qorvutils types: bounds-checked QvVector access, StrVector's streaming of texts and
 * integers as decimal strings, qvString's printf-style Format, and qvULonglong, which is built
 * from a low and a high 32-bit half. For qvULonglong the tests cover addition with carry between
 * the halves, the coded exception raised when the sum does not fit in 64 bits, and comparison.
 * Each test builds its own values, so the tests share no state and need no order.
 */
#include "qorvutils/QorvExcept.h"
#include "qorvutils/QvVector.h"
#include "qorvutils/StrVector.h"
#include "qorvutils/qvString.h"
#include "qorvutils/qvULonglong.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(QvVectorTest, CheckedAccessRaisesAtTheEnd)
{
    QvVector<int> empty;
    // operator[] is checked like at(): even index 0 on an empty vector throws QvVectorExcept.
    EXPECT_THROW(empty[0], QvVectorExcept);
    QvVector<int> two{1, 2};
    EXPECT_EQ(two.at(1), 2);
    try {
        // Index 2 of a two-element vector is one past the end. The catch by QorvExceptBase also
        // shows that QvVectorExcept derives from it, with the message text checked as it stands.
        two[2] = 5;
        FAIL();
    } catch (const QorvExceptBase& e) {
        EXPECT_STREQ(e.what(), "Hiányzó elem!");
    }
}

TEST(StrVectorTest, AppendsTextsAndDecimalNumbers)
{
    StrVector v;
    // The two extremes, 4294967295 for uint32 and -9223372036854775808 for int64, show the
    // conversion neither truncates nor changes sign.
    v << "text" << 5 << -7L << std::string("s") << std::numeric_limits<std::uint32_t>::max()
      << std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(v, (StrVector(std::vector<std::string>{"text", "5", "-7", "s", "4294967295", "-9223372036854775808"})));
}

TEST(QvStringTest, FormatsPrintfStyle)
{
    qvString s("old");
    EXPECT_EQ(s.Format("%d.%d.%d", 2024, 2, 30), "2024.2.30");
    EXPECT_EQ(s.Format("%s", ""), "");
    // %c with 0 writes a NUL, and the result equals "a", so the formatted text ends at the first
    // NUL.
    EXPECT_EQ(s.Format("a%cb", 0), "a");
}

TEST(QvULonglongTest, AddsWithCarry)
{
    qvULonglong v(0xFFFFFFFFu, 0);
    v += qvULonglong(1, 0);
    EXPECT_EQ(v.Low(), 0u);
    EXPECT_EQ(v.High(), 1u);
    qvULonglong w(0x80000000u, 2);
    // Worked carry: 0x80000000 + 0x80000001 = 0x100000001, giving low 1 and carry 1; high is 2 + 3
    // + 1 = 6, so the value is (6 << 32) + 1.
    w += qvULonglong(0x80000001u, 3);
    EXPECT_EQ(w.Value(), (std::uint64_t{6} << 32) + 1);
}

TEST(QvULonglongTest, OverflowRaisesCodeTwelve)
{
    // The first case overflows only through the carry into an already full high half; the second
    // overflows in the high halves alone, 2 + 0xFFFFFFFE = 2^32. Args holds the two high halves,
    // and the different line numbers show the two overflows are raised at different places.
    const struct {
        qvULonglong start;
        qvULonglong addend;
        std::int32_t line;
        StrVector args;
    } cases[] = {
        {qvULonglong(0xFFFFFFFFu, 0xFFFFFFFFu), qvULonglong(1, 0), 70,
         StrVector() << "4294967295"
                     << "0"},
        {qvULonglong(0, 2), qvULonglong(0, 0xFFFFFFFEu), 64,
         StrVector() << "2"
                     << "4294967294"},
    };
    for (const auto& c : cases) {
        qvULonglong v = c.start;
        try {
            v += c.addend;
            FAIL();
        } catch (const QorvExceptBaseArg& e) {
            EXPECT_EQ(e.Code, 12);
            EXPECT_EQ(e.Pos.File, "GenModules/QorvUtils/qvLongLong");
            EXPECT_EQ(e.Pos.Function, "qvULonglong::operator +=");
            EXPECT_EQ(e.Pos.Line, c.line);
            EXPECT_EQ(e.Args, c.args);
        }
    }
}

TEST(QvULonglongTest, Comparison)
{
    EXPECT_TRUE(qvULonglong(2, 1) > qvULonglong(1, 1));
    EXPECT_FALSE(qvULonglong(1, 1) > qvULonglong(2, 1));
    // The high half decides first: (0, 2) beats (0xFFFFFFFF, 1) although its low half is smaller.
    EXPECT_TRUE(qvULonglong(0, 2) > qvULonglong(0xFFFFFFFFu, 1));
    EXPECT_FALSE(qvULonglong(5, 5) > qvULonglong(5, 5));
}

}  // namespace
