#pragma once

#include <compare>
#include <cstdint>

#include "qorvutils/QorvTimeZone.h"

namespace qorvDate {

// A calendar date and time of the Gregorian calendar, kept as packed decimal
// fields: date = year*10000 + month*100 + day, time = hour*10000 + minute*100
// + second. Date and time both 0 is the empty value ("no date").
class QorvDateTime {
public:
    QorvDateTime() = default;
    // Raises QorvExceptDateTime 651 when the date or the time is invalid. With
    // toUniversal the local value is converted to universal time by the zone
    // rules of the machine for the value's own year.
    QorvDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
                 std::uint16_t second, bool toUniversal = false);
    // As above, converting by the given zone's rules.
    QorvDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
                 std::uint16_t second, const QorvTimeZone& zone);
    QorvDateTime(const QorvDateTime& other) = default;
    QorvDateTime& operator=(const QorvDateTime& other);
    virtual ~QorvDateTime() = default;

    // Hooks for subclasses that keep the value in a cache of their own: the
    // source refreshes itself before a copy, the target stores after it.
    virtual bool _FromCache() const { return true; }
    virtual bool _ToCache() { return true; }

    std::int32_t Date() const { return date_; }
    std::int32_t Time() const { return time_; }
    bool IsLeap() const { return leap_; }
    bool IsEmpty() const { return date_ == 0 && time_ == 0; }
    int Year() const { return date_ / 10000; }
    int Month() const { return date_ / 100 % 100; }
    int Day() const { return date_ % 100; }
    int Hour() const { return time_ / 10000; }
    int Minute() const { return time_ / 100 % 100; }
    int Second() const { return time_ % 100; }

    // Calendar checks. With raise, the first failing field raises
    // QorvExceptDateTime 653..655 ("%d.%d.%d") or 656..658 ("%d:%d:%d").
    static bool CheckDate(int year, int month, int day, bool raise = false);
    static bool CheckTime(int hour, int minute, int second, bool raise = false);
    static bool IsLeapYear(int year);
    static int DaysInMonth(int year, int month);

    // Arithmetic carries into (or borrows from) the larger fields; a negative
    // amount goes the other way. A result outside years 1..9999 raises
    // QorvExceptDateTime 653 and leaves the value unchanged. A value without a
    // date only wraps its time.
    QorvDateTime& AddMinutes(std::int64_t minutes);
    QorvDateTime& AddHours(std::int64_t hours);
    QorvDateTime& AddDays(std::int64_t days);
    // A day beyond the new month's end becomes its last day (29 February + 1 year).
    QorvDateTime& AddMonths(std::int64_t months);
    QorvDateTime& AddYears(std::int64_t years);

    // Converts this local value to universal time by the zone's rules for the
    // value's year. The empty value stays empty.
    QorvDateTime& ToUniversal(const QorvTimeZone& zone);

    std::strong_ordering operator<=>(const QorvDateTime& other) const;
    bool operator==(const QorvDateTime& other) const;

private:
    void Set(int year, int month, int day, int hour, int minute, int second);

    std::int32_t date_ = 0;
    bool leap_ = false;
    std::int32_t time_ = 0;
};

}  // namespace qorvDate
