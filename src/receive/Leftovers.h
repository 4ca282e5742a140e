#pragma once

#include "app/Journal.h"
#include "receive/StagedFiles.h"

#include <string>
#include <vector>

namespace receive {

// The journal entry that announces the final renames of a message before
// they start: the message's own entry, then each temporary and final path.
std::string PendingEntry(const std::string& message, const StagedFiles::Renames& renames);

// Clears up after an agent that died while storing; runs at the start of a
// cycle, under the run lock. The renames of every pending entry are finished
// when each file is either still under its temporary name with its final name
// free, or already under its final name: the message's entry is then
// recorded, so that it is deleted without being stored again. Otherwise they
// are undone (the message's files go; it is stored again). Then the temporary
// files (".vendalorn-<pid>-*.part") whose process is gone are removed from
// the inbox folders and, with their subfolders, from the foreign-mail roots.
// Raises platform::Error when the journal cannot be written.
void ClearUpAfterDeadAgents(app::Journal& journal, const std::vector<std::string>& inboxFolders,
                            const std::vector<std::string>& foreignRoots);

}  // namespace receive
