/*
 * Validates, builds and shifts packed-decimal calendar values. The constructors check fields with
 * CheckDate and CheckTime, store them through Set, and may convert to universal time through
 * ToUniversal, which itself shifts by AddMinutes. AddHours and AddDays scale their amount into
 * AddMinutes, which turns the value into a day count plus seconds and back. AddYears scales into
 * AddMonths, which works on a month index instead. Every shift checks its amount first and its
 * resulting year before calling Set, so a raise leaves the value as it was.
 */
#include "qorvutils/QorvDateTime.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "qorvutils/CivilDays.h"
#include "qorvutils/QorvExcept.h"

namespace qorvDate {

namespace {

constexpr char kModule[] = "GenModules/QorvUtils/QorvDateTime";
// Together with the lower bound 1 this keeps date_ at most 99991231, well within int32_t.
constexpr int kMaxYear = 9999;
constexpr std::int64_t kSecondsPerDay = 86400;
// Minutes that keep every sum far from the 64-bit limit yet exceed any date span.
constexpr std::int64_t kMaxMinutes = std::int64_t{1} << 40;

// Unpadded, so an error for 5 March 2024 carries "2024.3.5".
std::string DateText(int year, int month, int day)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d", year, month, day);
    return buffer;
}

std::string TimeText(int hour, int minute, int second)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%d:%d:%d", hour, minute, second);
    return buffer;
}

// Shared by the Add methods: the text names the date before the shift when the amount is refused,
// or the computed out-of-range result when the new year is refused.
[[noreturn]] void RaiseOutOfRange(const char* function, int year, int month, int day)
{
    throw QorvExceptDateTime(653, QorvErrPos(kModule, function), StrVector(DateText(year, month, day)));
}

}  // namespace

bool QorvDateTime::IsLeapYear(int year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int QorvDateTime::DaysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kLengths[static_cast<std::size_t>(month - 1)];
}

bool QorvDateTime::CheckDate(int year, int month, int day, bool raise)
{
    // All-zero fields are the empty date and pass, so a time-only value can be built.
    if (year == 0 && month == 0 && day == 0)
        return true;
    // Fields are tested year, month, day, and only the first failure sets the code: 2023.2.29
    // gives 655 because February 2023 has 28 days.
    int code = 0;
    if (year < 1 || year > kMaxYear)
        code = 653;
    else if (month < 1 || month > 12)
        code = 654;
    else if (day < 1 || day > DaysInMonth(year, month))
        code = 655;
    if (code == 0)
        return true;
    if (raise)
        throw QorvExceptDateTime(code, QorvErrPos(kModule, "QorvDateTime::CheckDate"),
                                 StrVector(DateText(year, month, day)));
    return false;
}

bool QorvDateTime::CheckTime(int hour, int minute, int second, bool raise)
{
    int code = 0;
    if (hour < 0 || hour > 23)
        code = 656;
    else if (minute < 0 || minute > 59)
        code = 657;
    else if (second < 0 || second > 59)
        code = 658;
    if (code == 0)
        return true;
    if (raise)
        throw QorvExceptDateTime(code, QorvErrPos(kModule, "QorvDateTime::CheckTime"),
                                 StrVector(TimeText(hour, minute, second)));
    return false;
}

QorvDateTime::QorvDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                           std::uint16_t minute, std::uint16_t second, bool toUniversal)
{
    // Either failure becomes the single code 651 with zero-padded text, not the field codes
    // 653..658, since both checks run without raise.
    if (!CheckDate(year, month, day) || !CheckTime(hour, minute, second)) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%04d.%02d.%02d. %02d:%02d:%02d", year, month, day, hour, minute, second);
        throw QorvExceptDateTime(651, QorvErrPos(kModule, "QorvDateTime::QorvDateTime"), StrVector(buffer));
    }
    Set(year, month, day, hour, minute, second);
    // Only a dated value is converted, by the machine's zone for the value's own year; a time-only
    // value keeps its time.
    if (toUniversal && date_ != 0)
        ToUniversal(QorvTimeZone::Local(year));
}

QorvDateTime::QorvDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                           std::uint16_t minute, std::uint16_t second, const QorvTimeZone& zone)
    : QorvDateTime(year, month, day, hour, minute, second)
{
    // Unlike the bool form, this also converts a time-only value; ToUniversal then shifts only its
    // time, without daylight.
    ToUniversal(zone);
}

QorvDateTime& QorvDateTime::operator=(const QorvDateTime& other)
{
    // The source refreshes its cached value before its fields are read, and the target stores its
    // new fields afterwards, so subclasses that keep a cache stay in step.
    other._FromCache();
    date_ = other.date_;
    leap_ = other.leap_;
    time_ = other.time_;
    _ToCache();
    return *this;
}

void QorvDateTime::Set(int year, int month, int day, int hour, int minute, int second)
{
    date_ = year * 10000 + month * 100 + day;
    // The empty date is never leap, although IsLeapYear(0) is true.
    leap_ = date_ != 0 && IsLeapYear(year);
    time_ = hour * 10000 + minute * 100 + second;
}

QorvDateTime& QorvDateTime::AddMinutes(std::int64_t minutes)
{
    // Checked before any multiplication: 2^40 minutes is about 6.6e13 seconds, so total cannot
    // overflow.
    if (minutes > kMaxMinutes || minutes < -kMaxMinutes)
        RaiseOutOfRange("QorvDateTime::AddMinutes", Year(), Month(), Day());
    const std::int64_t secondOfDay = Hour() * 3600 + Minute() * 60 + Second();
    // A time-only value counts as day 0, so only its time wraps below.
    const std::int64_t dayNumber = date_ == 0 ? 0 : DaysFromCivil(Year(), Month(), Day());
    const std::int64_t total = dayNumber * kSecondsPerDay + secondOfDay + minutes * 60;
    std::int64_t days = total / kSecondsPerDay;
    std::int64_t rest = total % kSecondsPerDay;
    // Division truncates toward zero, so a negative total is moved back one day: a time-only 00:10
    // minus 20 minutes gives total -600, days 0 and rest -600, corrected to day -1 and 85800
    // seconds, that is 23:50.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const int hour = static_cast<int>(rest / 3600);
    const int minute = static_cast<int>(rest / 60 % 60);
    const int second = static_cast<int>(rest % 60);
    if (date_ == 0) {
        time_ = hour * 10000 + minute * 100 + second;
        return *this;
    }
    const CivilDate civil = CivilFromDays(days);
    // The year is checked before Set, so a raise leaves the value unchanged; 9999.12.31 23:59 plus
    // one minute raises here.
    if (civil.year < 1 || civil.year > kMaxYear)
        RaiseOutOfRange("QorvDateTime::AddMinutes", static_cast<int>(civil.year), civil.month, civil.day);
    Set(static_cast<int>(civil.year), civil.month, civil.day, hour, minute, second);
    return *this;
}

QorvDateTime& QorvDateTime::AddHours(std::int64_t hours)
{
    // These scaled limits keep hours * 60 here and days * 1440 below within AddMinutes' own limit,
    // so the product never overflows.
    if (hours > kMaxMinutes / 60 || hours < -kMaxMinutes / 60)
        RaiseOutOfRange("QorvDateTime::AddHours", Year(), Month(), Day());
    return AddMinutes(hours * 60);
}

QorvDateTime& QorvDateTime::AddDays(std::int64_t days)
{
    if (days > kMaxMinutes / 1440 || days < -kMaxMinutes / 1440)
        RaiseOutOfRange("QorvDateTime::AddDays", Year(), Month(), Day());
    return AddMinutes(days * 1440);
}

QorvDateTime& QorvDateTime::AddMonths(std::int64_t months)
{
    if (date_ == 0)
        return *this;
    // Bounding the amount by 9999 years keeps the index and its casts to int in range.
    const std::int64_t limit = std::int64_t{kMaxYear} * 12;
    if (months > limit || months < -limit)
        RaiseOutOfRange("QorvDateTime::AddMonths", Year(), Month(), Day());
    // Months are counted from year 0: 2024.1.31 plus 1 gives index 24289, so year 2024 and month
    // 2, and the day is cut to 29.
    const std::int64_t index = std::int64_t{Year()} * 12 + (Month() - 1) + months;
    const int year = static_cast<int>(index / 12);
    const int month = static_cast<int>(index % 12) + 1;
    // A negative index truncates toward zero and leaves a remainder below 0; such an index is
    // rejected, as is any year outside 1..9999.
    if (index < 0 || year < 1 || year > kMaxYear)
        RaiseOutOfRange("QorvDateTime::AddMonths", year, month, Day());
    const int day = std::min(Day(), DaysInMonth(year, month));
    Set(year, month, day, Hour(), Minute(), Second());
    return *this;
}

QorvDateTime& QorvDateTime::AddYears(std::int64_t years)
{
    if (years > kMaxYear || years < -kMaxYear)
        RaiseOutOfRange("QorvDateTime::AddYears", Year(), Month(), Day());
    return AddMonths(years * 12);
}

QorvDateTime& QorvDateTime::ToUniversal(const QorvTimeZone& zone)
{
    if (IsEmpty())
        return *this;
    // Without a date there is no year to take the daylight rule from.
    const bool daylight = date_ != 0 && zone.IsDaylight(*this);
    // Bias is always added as minutes, and DaylightBias as well when the zone reports daylight for
    // this value.
    return AddMinutes(std::int64_t{zone.Bias} + (daylight ? zone.DaylightBias : 0));
}

std::strong_ordering QorvDateTime::operator<=>(const QorvDateTime& other) const
{
    // Packed decimal grows in calendar order, so comparing date_ and then time_ is chronological;
    // a time-only value sorts before any dated one, and leap_ is not compared because it follows
    // from date_.
    if (auto order = date_ <=> other.date_; order != 0)
        return order;
    return time_ <=> other.time_;
}

bool QorvDateTime::operator==(const QorvDateTime& other) const
{
    return date_ == other.date_ && time_ == other.time_;
}

}  // namespace qorvDate
