#pragma once

#include "receive/CycleValues.h"
#include "receive/StagedFiles.h"

#include <functional>
#include <string>

namespace receive {

class CycleTempFolder;

// What storing and foreign handling write with: the cycle's time stamps, the
// file operations, the cycle's private temporary folder, the log, and where
// the final renames of a message are announced (none: nowhere).
struct StoreContext {
    CycleValues Cycle;
    StoreFileOps& FileOps;
    CycleTempFolder& TempFolder;
    std::function<void(const std::string& text)> Log;
    StagedFiles::Announcer Announce;
};

}  // namespace receive
