#pragma once

#include "cli/Command.h"

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

// Runs vendalorn-cli in-process with the given arguments and standard input.
inline CliResult RunCli(const std::vector<std::string>& args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = cli::Dispatch(args, in, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace testsupport
