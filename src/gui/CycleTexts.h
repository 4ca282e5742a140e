#pragma once

#include "app/CycleOutcome.h"

#include <QString>

#include <vector>

namespace gui {

// The window's line about the last cycle: when it ended and whether every
// server went well or how many failed.
QString LastCycleText(const app::LocalTime& end, int failedServers);
// The line before the first cycle.
QString NoCycleYetText();

// A desktop notice about one server whose cycle started to fail or recovered.
struct ServerNotice {
    bool failing;
    QString text;
};

// The notices one cycle's outcome gives, against which servers failed in the
// cycle before (by their place in the settings; a place not listed counts as
// well): only changes, so a server failing cycle after cycle is told once.
std::vector<ServerNotice> ServerNotices(const std::vector<bool>& failedBefore, const app::CycleOutcome& outcome);

}  // namespace gui
