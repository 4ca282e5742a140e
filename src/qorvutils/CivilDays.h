#pragma once

#include <cstdint>

namespace qorvDate {

// Proleptic Gregorian day numbers counted from 1970-01-01, for calendar
// arithmetic without walking month by month.
struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
CivilDate CivilFromDays(std::int64_t days);
// Sunday = 0.
int WeekdayFromDays(std::int64_t days);

}  // namespace qorvDate
