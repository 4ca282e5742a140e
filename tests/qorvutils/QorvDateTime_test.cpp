/*
 * Tests QorvDateTime in four areas. The first is field validation with its error codes. The second
 * is calendar arithmetic. The third is the transition date that a QorvZoneRule yields for a year.
 * The fourth is converting a local wall-clock time to universal time through a QorvTimeZone. A
 * zone is a bias in minutes west of Greenwich, a daylight bias, and a start and an end rule.
 * Universal time is local time plus the bias, plus the daylight bias while daylight time is on.
 * SystemZoneTest builds zones from POSIX TZ texts and checks QorvTimeZone::FromSystem and
 * ToUniversal against the C library's own localtime and gmtime.
 */
#include "qorvutils/QorvDateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "qorvutils/QorvExcept.h"

namespace {

using qorvDate::QorvDateTime;
using qorvDate::QorvExceptDateTime;
using qorvDate::QorvTimeZone;
using qorvDate::QorvZoneRule;

// One hour east of Greenwich; daylight time from the last Sunday of March
// 02:00 to the last Sunday of October 03:00.
QorvTimeZone CentralEurope()
{
    // The fields are bias, daylight bias, start rule and end rule. Each rule is month, weekday (0
    // is Sunday), occurrence (5 means the last) and hour, as the TransitionDates cases show. In
    // July, 12:00 local gives 12:00 − 60 − 60 min = 10:00 universal.
    return {-60, -60, QorvZoneRule{3, 0, 5, 2}, QorvZoneRule{10, 0, 5, 3}};
}

// Ten hours east; daylight time from the first Sunday of October 02:00 to the
// first Sunday of April 03:00.
QorvTimeZone EasternAustralia()
{
    // The start month comes after the end month, so daylight time spans the turn of the year.
    // January 12:00 local gives 12:00 − 600 − 60 min = 01:00 universal, while July 12:00 gives
    // 02:00.
    return {-600, -60, QorvZoneRule{10, 0, 1, 2}, QorvZoneRule{4, 0, 1, 3}};
}

// Five hours west, no daylight time.
QorvTimeZone NoDaylightWest()
{
    // Empty rules and a zero daylight bias leave only the standard bias: 20:00 local plus 300 min
    // is 01:00 the next day.
    return {300, 0, {}, {}};
}

// Five hours west; daylight time from the second Sunday of March to the first
// Sunday of November, both at 02:00.
QorvTimeZone EasternUs()
{
    // Both transitions fall at 02:00 local, so at the autumn end 02:00 already counts as standard
    // time: 02:00 + 300 min = 07:00.
    return {300, -60, QorvZoneRule{3, 0, 2, 2}, QorvZoneRule{11, 0, 1, 2}};
}

// Narrows each field to std::uint16_t before constructing. The constructor throws
// QorvExceptDateTime on an invalid combination, so callers must expect a throw.
QorvDateTime At(int y, int m, int d, int h, int n, int s = 0)
{
    return QorvDateTime(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d),
                        static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(s));
}

// Zero-pads all six fields so a whole value compares as one string, e.g. 2024-02-29 23:59:00. An
// empty value gives 0000-00-00 00:00:00.
std::string Text(const QorvDateTime& v)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", v.Year(), v.Month(), v.Day(), v.Hour(),
                  v.Minute(), v.Second());
    return buffer;
}

TEST(QorvDateTimeTest, ValidatesFields)
{
    // Zeros are accepted only as a whole date: 0.0.0 is the empty date and may carry a time alone,
    // while 0.1.0 is rejected. Year 1900 is not leap (divisible by 100 but not by 400), whereas
    // 2000 is.
    const struct {
        int y, m, d, h, n, s;
        bool valid;
    } cases[] = {
        {2000, 2, 29, 0, 0, 0, true},
        {2004, 2, 29, 0, 0, 0, true},
        {1900, 2, 29, 0, 0, 0, false},
        {2007, 2, 29, 0, 0, 0, false},
        {0, 0, 0, 0, 0, 0, true},
        {0, 1, 0, 0, 0, 0, false},
        {0, 0, 0, 12, 0, 0, true},
        {9999, 12, 31, 23, 59, 59, true},
        {10000, 1, 1, 0, 0, 0, false},
        {2024, 13, 1, 0, 0, 0, false},
        {2024, 4, 31, 0, 0, 0, false},
        {2024, 4, 30, 24, 0, 0, false},
        {2024, 4, 30, 23, 60, 0, false},
        {2024, 4, 30, 23, 59, 60, false},
        {65535, 65535, 65535, 65535, 65535, 65535, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "." << c.m << "." << c.d << " " << c.h << ":" << c.n);
        if (c.valid) {
            const QorvDateTime v = At(c.y, c.m, c.d, c.h, c.n, c.s);
            // Date and Time pack the fields as decimal yyyymmdd and hhmmss, e.g. 2000-02-29 gives
            // 20000229 and 12:00:00 gives 120000.
            EXPECT_EQ(v.Date(), c.y * 10000 + c.m * 100 + c.d);
            EXPECT_EQ(v.Time(), c.h * 10000 + c.n * 100 + c.s);
        } else {
            try {
                At(c.y, c.m, c.d, c.h, c.n, c.s);
                ADD_FAILURE() << "accepted";
            } catch (const QorvExceptDateTime& e) {
                // The constructor raises the single code 651 with one argument for any rejected
                // field, unlike the per-field codes of CheckDate and CheckTime.
                EXPECT_EQ(e.Code, 651);
                EXPECT_EQ(e.Args.size(), 1u);
                EXPECT_EQ(e.GetErrorText(), "Érvénytelen dátum!");
            }
        }
    }
    EXPECT_TRUE(QorvDateTime().IsEmpty());
    EXPECT_TRUE(At(2000, 1, 1, 0, 0).IsLeap());
    EXPECT_FALSE(At(1900, 1, 1, 0, 0).IsLeap());
}

// With the throw flag set, a check names the rejected field by its own code (653 to 658 for year,
// month, day, hour, minute and second). It passes the input back as one dot- or colon-joined
// argument.
TEST(QorvDateTimeTest, ChecksRaiseTheFailingFieldsCode)
{
    const struct {
        bool date;
        int a, b, c;
        int code;
        const char* arg;
    } cases[] = {
        {true, 0, 5, 1, 653, "0.5.1"},    {true, 2023, 0, 1, 654, "2023.0.1"}, {true, 2023, 2, 29, 655, "2023.2.29"},
        {false, 24, 0, 0, 656, "24:0:0"}, {false, 1, 60, 0, 657, "1:60:0"},    {false, 1, 1, -1, 658, "1:1:-1"},
    };
    for (const auto& c : cases) {
        try {
            c.date ? QorvDateTime::CheckDate(c.a, c.b, c.c, true) : QorvDateTime::CheckTime(c.a, c.b, c.c, true);
            ADD_FAILURE() << c.code;
        } catch (const QorvExceptDateTime& e) {
            EXPECT_EQ(e.Code, c.code);
            EXPECT_EQ(e.Args, StrVector(c.arg));
        }
    }
    // Without the throw flag, CheckTime reports an invalid time by returning false instead of
    // raising.
    EXPECT_FALSE(QorvDateTime::CheckTime(24, 0, 0));
}

TEST(QorvDateTimeTest, ArithmeticCarriesAndBorrows)
{
    // Carries run through every unit: one minute past 23:59:30 on the last day of the year lands
    // in the next year, and the seconds are kept.
    EXPECT_EQ(Text(At(2023, 12, 31, 23, 59, 30).AddMinutes(1)), "2024-01-01 00:00:30");
    EXPECT_EQ(Text(At(2024, 3, 1, 0, 0).AddMinutes(-1)), "2024-02-29 23:59:00");
    // 2024 is leap, so the count passes 29 February: Jan 31 + 29 days = Feb 29, then one more day
    // = Mar 1.
    EXPECT_EQ(Text(At(2024, 1, 31, 10, 0).AddDays(30)), "2024-03-01 10:00:00");
    EXPECT_EQ(Text(At(2024, 1, 1, 10, 0).AddHours(-11)), "2023-12-31 23:00:00");
    // Going back over 2023, which has 365 days, −365 lands on 2023-01-01 and the last day reaches
    // 2022-12-31.
    EXPECT_EQ(Text(At(2024, 1, 1, 10, 0).AddDays(-366)), "2022-12-31 10:00:00");
    // AddMonths clamps the day to the target month's length rather than spilling into March.
    EXPECT_EQ(Text(At(2024, 1, 31, 0, 0).AddMonths(1)), "2024-02-29 00:00:00");
    QorvDateTime leapDay = At(2024, 2, 29, 0, 0);
    // AddYears clamps the same way, and IsLeap then follows the new year.
    leapDay.AddYears(1);
    EXPECT_EQ(Text(leapDay), "2025-02-28 00:00:00");
    EXPECT_FALSE(leapDay.IsLeap());
    // With an empty date, the time wraps on its own: 23:30 + 60 min is 00:30, packed as 3000.
    EXPECT_EQ(At(0, 0, 0, 23, 30).AddMinutes(60).Time(), 3000);
}

TEST(QorvDateTimeTest, ArithmeticBeyondTheCalendarRaises)
{
    QorvDateTime last = At(9999, 12, 31, 23, 59);
    // A step past 9999-12-31 throws, and the next check shows the value is left as it was.
    EXPECT_THROW(last.AddMinutes(1), QorvExceptDateTime);
    EXPECT_EQ(last.Date(), 99991231);
    // Year 1 is the earliest, so stepping before it throws. So do step counts whose total cannot
    // be represented.
    EXPECT_THROW(At(1, 1, 1, 0, 0).AddDays(-1), QorvExceptDateTime);
    EXPECT_THROW(At(2024, 1, 1, 0, 0).AddMinutes(INT64_MAX), QorvExceptDateTime);
    EXPECT_THROW(At(2024, 1, 1, 0, 0).AddYears(INT64_MIN), QorvExceptDateTime);
}

// TransitionDate gives the local date and hour of a rule in a year. Occurrence 5 picks the last
// matching weekday in the month, e.g. the last Friday of March 2024 is the 29th, never a day of
// April.
TEST(QorvDateTimeTest, TransitionDates)
{
    const struct {
        QorvZoneRule rule;
        int year;
        const char* expected;
    } cases[] = {
        {{3, 0, 5, 2}, 2024, "2024-03-31 02:00:00"},  // last Sunday falling on the 31st
        {{10, 0, 5, 3}, 2024, "2024-10-27 03:00:00"}, {{3, 0, 2, 2}, 2024, "2024-03-10 02:00:00"},  // second Sunday
        {{9, 0, 1, 2}, 2024, "2024-09-01 02:00:00"},  // the 1st is a Sunday
        {{3, 5, 5, 2}, 2024, "2024-03-29 02:00:00"},  // last Friday stays in March
        {{2, 4, 5, 0}, 2024, "2024-02-29 00:00:00"},  // last Thursday, leap day
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(qorvDate::TransitionDate(c.rule, c.year)), c.expected) << c.expected;
}

struct ZoneCase {
    const char* name;
    QorvTimeZone zone;
    QorvDateTime local;
    const char* universal;
};

class ToUniversalTest : public testing::TestWithParam<ZoneCase> {};

TEST_P(ToUniversalTest, Converts)
{
    const ZoneCase& c = GetParam();
    QorvDateTime value = c.local;
    // ToUniversal converts the value in place and returns it, so Text sees the converted time.
    EXPECT_EQ(Text(value.ToUniversal(c.zone)), c.universal);
}

// In the hour that occurs twice at the end of daylight time, the cases expect daylight time. In
// CentralEurope, 02:30 on 27 October gives 00:30 (−120 min) and 03:30 gives 02:30 (−60). In
// EasternAustralia, 02:59 on 7 April is still daylight time and 03:00 is standard. Each case name
// becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Zones, ToUniversalTest,
    testing::Values(ZoneCase{"EastYearEnd", CentralEurope(), At(2023, 12, 31, 23, 30), "2023-12-31 22:30:00"},
                    ZoneCase{"EastNewYear", CentralEurope(), At(2024, 1, 1, 0, 30), "2023-12-31 23:30:00"},
                    ZoneCase{"EastJanuary", CentralEurope(), At(2024, 1, 15, 12, 0), "2024-01-15 11:00:00"},
                    ZoneCase{"EastJuly", CentralEurope(), At(2024, 7, 15, 12, 0), "2024-07-15 10:00:00"},
                    ZoneCase{"EastBeforeSpring", CentralEurope(), At(2024, 3, 31, 1, 59), "2024-03-31 00:59:00"},
                    ZoneCase{"EastAfterSpring", CentralEurope(), At(2024, 3, 31, 3, 0), "2024-03-31 01:00:00"},
                    ZoneCase{"EastRepeatedHour", CentralEurope(), At(2024, 10, 27, 2, 30), "2024-10-27 00:30:00"},
                    ZoneCase{"EastAfterAutumn", CentralEurope(), At(2024, 10, 27, 3, 30), "2024-10-27 02:30:00"},
                    ZoneCase{"WestNewYear", NoDaylightWest(), At(2023, 12, 31, 20, 0), "2024-01-01 01:00:00"},
                    ZoneCase{"WestJuly", NoDaylightWest(), At(2024, 7, 1, 0, 0), "2024-07-01 05:00:00"},
                    ZoneCase{"UsMidnightBeforeSpring", EasternUs(), At(2024, 3, 10, 0, 30), "2024-03-10 05:30:00"},
                    ZoneCase{"UsAfterSpring", EasternUs(), At(2024, 3, 10, 3, 0), "2024-03-10 07:00:00"},
                    ZoneCase{"UsAfterAutumn", EasternUs(), At(2024, 11, 3, 2, 0), "2024-11-03 07:00:00"},
                    ZoneCase{"SouthJanuary", EasternAustralia(), At(2024, 1, 15, 12, 0), "2024-01-15 01:00:00"},
                    ZoneCase{"SouthNewYear", EasternAustralia(), At(2024, 1, 1, 10, 30), "2023-12-31 23:30:00"},
                    ZoneCase{"SouthJuly", EasternAustralia(), At(2024, 7, 15, 12, 0), "2024-07-15 02:00:00"},
                    ZoneCase{"SouthBeforeEnd", EasternAustralia(), At(2024, 4, 7, 2, 59), "2024-04-06 15:59:00"},
                    ZoneCase{"SouthAfterEnd", EasternAustralia(), At(2024, 4, 7, 3, 0), "2024-04-06 17:00:00"},
                    ZoneCase{"SouthAfterStart", EasternAustralia(), At(2024, 10, 6, 3, 0), "2024-10-05 16:00:00"},
                    ZoneCase{"EmptyStaysEmpty", CentralEurope(), QorvDateTime(), "0000-00-00 00:00:00"}),
    [](const testing::TestParamInfo<ZoneCase>& param) { return std::string(param.param.name); });

// Reads the zone rules from a POSIX TZ text, which needs no zone files and
// leaves the machine's own zone out of the test.
class SystemZoneTest : public testing::Test {
protected:
    // Saves TZ as it stood before the test, or nothing if it was unset, so TearDown can restore
    // either state.
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
    }
    void TearDown() override
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library reread the restored TZ; without it, later tests would keep the last
        // zone set here.
        tzset();
    }
    // Changes the process-wide TZ, which TearDown undoes after each test.
    static QorvTimeZone ZoneFor(const char* tz, int year)
    {
        setenv("TZ", tz, 1);
        return QorvTimeZone::FromSystem(year);
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(SystemZoneTest, ReadsRulesOfTheYear)
{
    // POSIX TZ offsets are in hours west, so CET-1 means bias −60. M3.5.0 is month 3, week 5 (the
    // last), day 0 (Sunday). A transition time defaults to 02:00 unless given after a slash, as in
    // /3. XYZ5 has no daylight part and so yields empty rules.
    const struct {
        const char* tz;
        QorvTimeZone expected;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", CentralEurope()},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", EasternAustralia()},
        {"EST5EDT,M3.2.0,M11.1.0", EasternUs()},
        {"XYZ5", NoDaylightWest()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        const QorvTimeZone zone = ZoneFor(c.tz, 2024);
        EXPECT_EQ(zone.Bias, c.expected.Bias);
        EXPECT_EQ(zone.DaylightBias, c.expected.DaylightBias);
        // Compares the four rule fields one by one, for both the start and the end rule.
        for (auto [got, want] : {std::pair{zone.DaylightStart, c.expected.DaylightStart},
                                 std::pair{zone.DaylightEnd, c.expected.DaylightEnd}}) {
            EXPECT_EQ(got.Month, want.Month);
            EXPECT_EQ(got.Weekday, want.Weekday);
            EXPECT_EQ(got.Occurrence, want.Occurrence);
            EXPECT_EQ(got.Hour, want.Hour);
        }
    }
}

// Every half hour of a year, in zones with rules of both hemispheres, a
// half-hour daylight shift and a winter "daylight" time below the standard
// offset, converts exactly as the system does. The hour that occurs twice is
// skipped: a wall-clock time alone cannot say which of the two it was.
TEST_F(SystemZoneTest, AgreesWithTheSystemAllYear)
{
    const char* zones[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",           "AEST-10AEDT,M10.1.0,M4.1.0/3", "EST5EDT,M3.2.0,M11.1.0",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "IST-1GMT0,M10.5.0,M3.5.0/1",
    };
    for (const char* tz : zones) {
        SCOPED_TRACE(tz);
        const QorvTimeZone zone = ZoneFor(tz, 2024);
        // The absolute value is taken because IST-1GMT0 puts its daylight offset below its
        // standard one. shift is the size of the clock change in seconds, 1800 for the half-hour
        // zone.
        const std::time_t shift = 60 * (zone.DaylightBias < 0 ? -zone.DaylightBias : zone.DaylightBias);
        // Reads the local wall-clock fields of an instant and reinterprets them as UTC, turning a
        // wall time into a comparable number of seconds.
        const auto wall = [](std::time_t when) {
            std::tm local{};
            localtime_r(&when, &local);
            return timegm(&local);
        };
        int failures = 0;
        // Steps every 1800 s, staying a day (86400 s) inside each bound, and stops a zone after
        // five failures to keep the output short.
        for (std::time_t t = 1704067200 + 86400; t < 1735689600 - 86400 && failures < 5; t += 1800) {
            // A wall time equal to the wall time one shift earlier or later occurs twice, so it
            // has no single universal answer and is skipped. Times in the spring gap are never
            // produced by localtime, so they are never tested.
            if (shift != 0 && (wall(t) == wall(t - shift) || wall(t) == wall(t + shift)))
                continue;
            std::tm local{}, universal{};
            localtime_r(&t, &local);
            gmtime_r(&t, &universal);
            // tm_year counts from 1900 and tm_mon from 0, hence the adjustments.
            QorvDateTime value =
                At(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
            value.ToUniversal(zone);
            const QorvDateTime expected = At(universal.tm_year + 1900, universal.tm_mon + 1, universal.tm_mday,
                                             universal.tm_hour, universal.tm_min, universal.tm_sec);
            if (value != expected) {
                ++failures;
                ADD_FAILURE() << "at " << t << ": " << Text(value) << " instead of " << Text(expected);
            }
        }
    }
}

// The zone-taking constructor converts at once. 12:00 in July becomes 10:00, and 00:30 on New
// Year's Day falls back into the previous year. A date that fails validation still throws.
TEST(QorvDateTimeZoneTest, ConstructorConvertsByTheGivenZone)
{
    EXPECT_EQ(Text(QorvDateTime(2024, 7, 15, 12, 0, 0, CentralEurope())), "2024-07-15 10:00:00");
    EXPECT_EQ(Text(QorvDateTime(2024, 1, 1, 0, 30, 0, CentralEurope())), "2023-12-31 23:30:00");
    EXPECT_THROW(QorvDateTime(2024, 2, 30, 0, 0, 0, CentralEurope()), QorvExceptDateTime);
}

}  // namespace
