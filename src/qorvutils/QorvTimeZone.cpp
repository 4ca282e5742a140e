/*
 * Derives one year's daylight-time rules from localtime_r and evaluates them. FromSystem scans the
 * year in universal time day by day, bisects each change of daylight state to the second, and
 * turns the first start and first end into month, weekday, occurrence and hour rules.
 * TransitionDate turns a rule back into a local date for a year, and IsDaylight compares a local
 * value with those dates. Local caches one FromSystem result per year.
 */
#include "qorvutils/QorvTimeZone.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

#include "qorvutils/CivilDays.h"
#include "qorvutils/QorvDateTime.h"

namespace qorvDate {

namespace {

constexpr std::time_t kSecondsPerDay = 86400;

struct LocalState {
    bool daylight;
    long offset;  // seconds east of universal time
};

LocalState StateAt(std::time_t when)
{
    std::tm local{};
    // When localtime_r fails, the instant counts as standard time at offset zero.
    if (localtime_r(&when, &local) == nullptr)
        return {false, 0};
    return {local.tm_isdst > 0, local.tm_gmtoff};
}

// The first second at which the state differs from the state at `before`,
// knowing it differs at `after`.
std::time_t FindChange(std::time_t before, std::time_t after)
{
    // Bisection between the two bounds; the state at after must differ from the state at before,
    // as the caller ensures.
    const bool daylight = StateAt(before).daylight;
    while (after - before > 1) {
        const std::time_t middle = before + (after - before) / 2;
        if (StateAt(middle).daylight == daylight)
            before = middle;
        else
            after = middle;
    }
    return after;
}

// The rule that names the transition at the universal instant `when`, read on
// the clock that was in force just before it.
QorvZoneRule RuleAt(std::time_t when, long clockOffset)
{
    const std::int64_t local = static_cast<std::int64_t>(when) + clockOffset;
    std::int64_t days = local / kSecondsPerDay;
    std::int64_t second = local % kSecondsPerDay;
    // Floors toward the earlier day for instants before 1970: a local second of -1 gives day -1 at
    // second 86399.
    if (second < 0) {
        second += kSecondsPerDay;
        --days;
    }
    const CivilDate date = CivilFromDays(days);
    QorvZoneRule rule;
    rule.Month = date.month;
    rule.Weekday = WeekdayFromDays(days);
    // A day within the month's last seven counts as occurrence 5, the last: day 31 of a 31-day
    // month gives 5, and day 10 gives (10 - 1) / 7 + 1 = 2. Minutes and seconds of the change are
    // dropped.
    const bool last = date.day + 7 > QorvDateTime::DaysInMonth(static_cast<int>(date.year), date.month);
    rule.Occurrence = last ? 5 : (date.day - 1) / 7 + 1;
    rule.Hour = static_cast<int>(second / 3600);
    return rule;
}

}  // namespace

bool QorvTimeZone::IsDaylight(const QorvDateTime& local) const
{
    // No rule, or a value whose date is zero, counts as standard time.
    if (!HasDaylight() || local.Date() == 0)
        return false;
    const QorvDateTime start = TransitionDate(DaylightStart, local.Year());
    const QorvDateTime end = TransitionDate(DaylightEnd, local.Year());
    if (start < end)
        return local >= start && local < end;
    // Southern hemisphere: daylight time spans the turn of the year.
    return local >= start || local < end;
}

QorvDateTime TransitionDate(const QorvZoneRule& rule, int year)
{
    const int length = QorvDateTime::DaysInMonth(year, rule.Month);
    int day = 1;
    if (length > 0) {
        const int firstWeekday = WeekdayFromDays(DaysFromCivil(year, rule.Month, 1));
        // Finds the first wanted weekday of the month, then adds whole weeks; an occurrence below
        // 1 counts as 1. For Sunday (0), occurrence 5, in a 31-day month starting on weekday 5: 1
        // + (0 - 5 + 7) % 7 + 28 = 31, which fits, so no week is taken back.
        day = 1 + ((rule.Weekday % 7 + 7) % 7 - firstWeekday + 7) % 7 + 7 * (std::max(rule.Occurrence, 1) - 1);
        while (day > length)
            day -= 7;
    }
    // An impossible month or hour raises the constructor's invalid-date error.
    return QorvDateTime(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(rule.Month),
                        static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(rule.Hour), 0, 0);
}

QorvTimeZone QorvTimeZone::FromSystem(int year)
{
    tzset();
    // Both bounds are universal midnights of 1 January, so the scan covers the year in universal
    // time, not local time.
    const std::time_t first = static_cast<std::time_t>(DaysFromCivil(year, 1, 1) * kSecondsPerDay);
    const std::time_t last = static_cast<std::time_t>(DaysFromCivil(year + 1, 1, 1) * kSecondsPerDay);

    QorvTimeZone zone;
    LocalState previous = StateAt(first);
    bool standardSeen = !previous.daylight;
    long standardOffset = previous.daylight ? 0 : previous.offset;
    long daylightOffset = previous.daylight ? previous.offset : 0;
    std::time_t start = 0, end = 0;
    bool startSeen = false, endSeen = false;
    // Daily steps find every change of daylight time; the exact second is then searched.
    for (std::time_t when = first; when < last;) {
        const std::time_t next = std::min(when + kSecondsPerDay, last);
        const LocalState state = StateAt(next);
        if (state.daylight != previous.daylight) {
            const std::time_t change = FindChange(when, next);
            if (state.daylight && !startSeen) {
                start = change;
                startSeen = true;
            } else if (!state.daylight && !endSeen) {
                end = change;
                endSeen = true;
            }
        }
        if (state.daylight)
            daylightOffset = state.offset;
        else if (!standardSeen) {
            standardOffset = state.offset;
            standardSeen = true;
        }
        previous = state;
        when = next;
    }
    // A year spent wholly in daylight time gets that offset as its Bias and no rules.
    if (!standardSeen)
        standardOffset = daylightOffset;
    zone.Bias = static_cast<std::int32_t>(-standardOffset / 60);
    if (startSeen && endSeen) {
        zone.DaylightBias = static_cast<std::int32_t>(-(daylightOffset - standardOffset) / 60);
        // With +3600 in winter and +7200 in summer: Bias -60 and DaylightBias -60. A change at
        // 01:00 universal reads as hour 2 for the start, on the standard clock, and as hour 3 for
        // the end, on the daylight clock.
        zone.DaylightStart = RuleAt(start, standardOffset);
        zone.DaylightEnd = RuleAt(end, daylightOffset);
    }
    return zone;
}

const QorvTimeZone& QorvTimeZone::Local(int year)
{
    static std::mutex mutex;
    static std::map<int, QorvTimeZone> zones;
    // FromSystem runs under the lock, so concurrent first calls for one year probe the system only
    // once. The returned references stay valid because inserting into a std::map moves no element.
    std::lock_guard lock(mutex);
    auto found = zones.find(year);
    if (found == zones.end())
        found = zones.emplace(year, FromSystem(year)).first;
    return found->second;
}

}  // namespace qorvDate
