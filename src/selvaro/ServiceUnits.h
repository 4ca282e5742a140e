#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

// The service manager of this platform: systemd unit files.
namespace selvaro {

// The folders searched for units, in systemd's order of precedence; only
// SELVARO_UNIT_ROOT when that is set.
std::vector<std::string> UnitFoldersFromEnvironment();

// Whether at least one of the folders is a folder that can be searched.
bool CanExamineUnitFolders(const std::vector<std::string>& folders);

struct UnitProgram {
    bool exists = false;
    // The program of ExecStart; empty when the unit cannot be read or starts nothing.
    std::string program;
};

// Looks for the unit (e.g. "qvdbsrv.service") in the folders and reads its program.
UnitProgram FindUnitProgram(const std::vector<std::string>& folders, const std::string& unit);

// The program path of the [Service] section's ExecStart: its first word, without
// the marks "-", "@", "+", "!" and ":" that may stand before it.
std::optional<std::string> ExecStartProgram(std::istream& unitFile);

}  // namespace selvaro
