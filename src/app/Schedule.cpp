/*
 * Turns the schedule settings into a wait in seconds. An interval gives its length, capped to the
 * 32-bit range. A fixed time is put on today's date and moved forward a day at a time to the
 * wanted weekday. A time or weekday out of range gives -1 and a log text instead of a wait.
 */
#include "app/Schedule.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace app {

namespace {

using namespace std::chrono;

// Appended to every problem text written below.
constexpr const char* kManualNote = "; a kapcsolat felépítés kézi vezérlésű.";

// The local fields are read as a plain calendar date and time with no time zone, so two such
// values differ by wall-clock seconds.
sys_seconds ToSeconds(const LocalTime& time)
{
    const sys_days date =
        year_month_day{year(time.Year), month(static_cast<unsigned>(time.Month)), day(static_cast<unsigned>(time.Day))};
    return date + hours(time.Hour) + minutes(time.Minute) + seconds(time.Second);
}

std::int32_t IntervalSeconds(const stSystem& s)
{
    // Up to 65535 days fit no 32-bit count; such an interval waits as long as it can.
    const std::int64_t total = s.IDay * 86400LL + s.IHour * 3600LL + s.IMin * 60LL + s.ISec;
    // For example, 65535 days are 5,662,224,000 seconds, which is capped to 2,147,483,647, about
    // 68 years.
    return static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t SecondsToNextConnect(const stSystem& s, const LocalTime& now, std::string& problem)
{
    problem.clear();
    if (!s.AutoConn)
        return -1;
    if (!s.TimePoint)
        return IntervalSeconds(s);

    const bool daily = s.PMonthWeek == 1;
    // A PMonthWeek other than 0 (weekly) or 1 (daily) also gives -1, but with no problem text.
    if (!daily && s.PMonthWeek != 0)
        return -1;
    if (s.PHour < 0 || s.PHour > 23 || s.PMin < 0 || s.PMin > 59 || s.PSec < 0 || s.PSec > 59) {
        problem = "Érvénytelen időzítés: a " + std::to_string(s.PHour) + ":" + std::to_string(s.PMin) + ":" +
                  std::to_string(s.PSec) + " időpont nem létezik" + kManualNote;
        return -1;
    }
    if (!daily && (s.PDay < 1 || s.PDay > 7)) {
        problem = "Érvénytelen időzítés: a hét napja " + std::to_string(s.PDay) +
                  ", de csak 1 (hétfő) és 7 (vasárnap) között lehet" + kManualNote;
        return -1;
    }

    const sys_seconds current = ToSeconds(now);
    sys_seconds target = ToSeconds({now.Year, now.Month, now.Day, s.PHour, s.PMin, s.PSec});
    if (daily) {
        if (target < current)
            target += days(1);
    } else {
        // Trace: on a Wednesday at 10:00 with PDay 1 and 09:00:00, the loop moves five days on to
        // Monday 09:00, which is ahead. With PDay 3 the loop stays on today's 09:00, which has
        // passed, so seven days are added.
        while (weekday(floor<days>(target)).iso_encoding() != static_cast<unsigned>(s.PDay))
            target += days(1);
        if (target < current)
            target += days(7);
    }
    return static_cast<std::int32_t>((target - current).count());
}

}  // namespace app
