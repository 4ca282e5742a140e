#pragma once

#include "app/Clock.h"
#include "app/Config.h"

#include <cstdint>
#include <string>

namespace app {

// Seconds from now until the next automatic cycle of the schedule, or -1 when
// cycles start only by command. An interval counts its full length; a fixed
// time of day counts to its next occurrence (today when it has not passed,
// the same second included), daily or on the weekday PDay (1 Monday ...
// 7 Sunday). The difference is taken in wall-clock time.
//
// A schedule that cannot be kept (a weekday outside 1-7, a time of day that
// does not exist) gives -1 and a text for the log in problem; otherwise
// problem is left empty.
std::int32_t SecondsToNextConnect(const stSystem& schedule, const LocalTime& now, std::string& problem);

}  // namespace app
