#pragma once

// Shell command lines for the installation tests, which drive the same tools
// an administrator uses (cmake, dpkg, systemd-analyze, man).

#include "TempDir.h"

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <utility>

namespace packagingtest {

// The text as one word for sh, whatever it holds.
inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command line with its output going to a file in scratch; the
// exit status and the output (standard output and error together).
inline std::pair<int, std::string> Shell(const std::string& command, const testsupport::TempDir& scratch)
{
    const std::filesystem::path output = scratch / "command.out";
    const int status = std::system((command + " >" + Quoted(output.string()) + " 2>&1").c_str());
    const std::string text = std::filesystem::exists(output) ? testsupport::TempDir::Read(output) : std::string();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace packagingtest
