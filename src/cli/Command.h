#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// What a subcommand gets: its own arguments (without the program and command
// names) and the streams to write to. It returns the process exit status.
struct Invocation {
    std::vector<std::string> args;
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

using CommandFunction = int (*)(const Invocation&);

struct Command {
    const char* name;
    const char* summary;
    CommandFunction run;
};

// The subcommands of vendalorn-cli, in the order --help lists them.
const std::vector<Command>& Commands();

// Runs vendalorn-cli with the given arguments (argv without the program name).
int Dispatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// True when an argument list asks for help ("-h" or "--help" anywhere).
bool WantsHelp(const std::vector<std::string>& args);

}  // namespace cli
