#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// How long a program whose output is awaited may take.
constexpr std::chrono::milliseconds kOutputTimeout{30'000};

// Runs a program and returns the first line of its standard output, without
// its line end. The program is started directly (posix_spawnp, the PATH
// searched for a bare name, never through a shell) with argv[0] as the
// program and the rest as its arguments; its standard input is /dev/null and
// its standard error is the caller's. At most 64 KiB of output are read.
//
// A program that has not ended within timeout (one that waits for input
// that never comes, or for a server) is killed, so that it cannot hold the
// caller for ever.
//
// Throws platform::Error when the program cannot be started, does not end in
// time, ends by a signal or with a status other than 0; the message names the
// program and the reason.
std::string FirstOutputLine(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = kOutputTimeout);

// Splits a command text at blanks and tabs into a program and its arguments;
// a piece in double quotes keeps its blanks ("a b" c gives a b and c).
std::vector<std::string> SplitCommandLine(const std::string& text);

}  // namespace platform
