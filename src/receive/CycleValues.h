#pragma once

#include "app/Clock.h"

#include <string>

namespace receive {

// The time stamps of one receive cycle, fixed when the cycle starts: they
// name every file the cycle stores and the dated folders of foreign mail.
struct CycleValues {
    std::string CycleStamp;  // "yyyymmdd_hhnnss_", e.g. "20240305_071502_"
    std::string CycleYear;   // "yyyy"
    std::string CycleMonth;  // "mm"
    std::string CycleDay;    // "dd"
    app::LocalTime Start;    // the moment they were taken from
};

CycleValues MakeCycleValues(const app::LocalTime& now);

}  // namespace receive
