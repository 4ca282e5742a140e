#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs a program and returns the first line of its standard output, without
// its line end. The program is started directly (posix_spawnp, the PATH
// searched for a bare name, never through a shell) with argv[0] as the
// program and the rest as its arguments; its standard input is /dev/null and
// its standard error is the caller's. At most 64 KiB of output are read.
//
// Throws platform::Error when the program cannot be started, ends by a
// signal or with a status other than 0; the message names the program and
// the reason.
std::string FirstOutputLine(const std::vector<std::string>& argv);

// Splits a command text at blanks and tabs into a program and its arguments;
// a piece in double quotes keeps its blanks ("a b" c gives a b and c).
std::vector<std::string> SplitCommandLine(const std::string& text);

}  // namespace platform
