/*
 * Builds a cycle's stamps from one local time. The stamp is formatted once, and year, month and
 * day are cut from its first eight characters, so all the strings agree.
 */
#include "receive/CycleValues.h"

#include <cstdio>

namespace receive {

CycleValues MakeCycleValues(const app::LocalTime& now)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_", now.Year, now.Month, now.Day, now.Hour, now.Minute,
                  now.Second);
    CycleValues values;
    values.CycleStamp = stamp;
    values.CycleYear = values.CycleStamp.substr(0, 4);
    values.CycleMonth = values.CycleStamp.substr(4, 2);
    values.CycleDay = values.CycleStamp.substr(6, 2);
    values.Start = now;
    return values;
}

}  // namespace receive
