#pragma once

#include "receive/CycleValues.h"
#include "receive/StagedFiles.h"

#include <functional>
#include <set>
#include <string>

namespace receive {

class CycleTempFolder;

// What storing and foreign handling write with: the cycle's time stamps, the
// file operations, the cycle's private temporary folder, the log, where the
// final renames of a message are announced (none: nowhere), and the batch
// that collects the folders written, to be flushed at once (none: each file
// is flushed as it is written).
struct StoreContext {
    CycleValues Cycle;
    StoreFileOps& FileOps;
    CycleTempFolder& TempFolder;
    std::function<void(const std::string& text)> Log;
    StagedFiles::Announcer Announce;
    std::set<std::string>* Batch = nullptr;
};

}  // namespace receive
