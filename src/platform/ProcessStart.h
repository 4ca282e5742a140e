#pragma once

#include <string>
#include <vector>

namespace platform {

// How a configured process text is taken apart: the file to start, the
// folder it starts in and its parameters.
struct ProcessCall {
    std::string Folder;                   // up to and including the last "/"; "" for a bare name
    std::string File;                     // the file name without folder
    std::vector<std::string> Parameters;  // split at blanks, empty pieces dropped
};

// Splits a process text. The text is first read as a program path followed by
// blank-separated parameters: the shortest run of leading blank-separated
// pieces that names an existing regular file is the program (so folder names
// with blanks work, and parameters may hold "." and "/"). When no such file
// exists the text is split by its extension instead: the folder runs to the
// last "/", the file name to the last "." after it, and the extension up to
// its first blank; what follows that blank are the parameters
// ("tools/import.exe -q -s" gives "tools/", "import.exe" and "-q", "-s").
ProcessCall SplitProcessName(const std::string& name);

// Starts a process text without waiting for it and without reporting a
// failure: an executable file is started directly (posix_spawn, never through
// a shell) in its folder with its parameters; any other file is handed to
// xdg-open when that is installed. Standard input is /dev/null. Processes
// started earlier that have ended meanwhile are reaped, so none lingers as a
// zombie for longer than until the next start.
void StartProcess(const std::string& name);

}  // namespace platform
