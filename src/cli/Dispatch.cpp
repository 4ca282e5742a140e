/*
 * Routes the program's arguments. Help, version and unknown commands are handled here; otherwise
 * the first argument picks a command from Commands(), which gets the remaining arguments and the
 * three streams. Exceptions a command lets through become status 1, unknown commands and missing
 * arguments status 2, and help or version 0.
 */
#include "cli/Command.h"

#include "Version.h"

#include <algorithm>
#include <exception>
#include <ostream>

namespace cli {

namespace {

void PrintUsage(std::ostream& out)
{
    out << "Usage: vendalorn-cli COMMAND [ARGS...]\n"
           "       vendalorn-cli --version\n"
           "\n"
           "Commands:\n";
    for (const Command& command : Commands())
        out << "  " << command.name
            << std::string(12 - std::min<std::size_t>(11, std::char_traits<char>::length(command.name)), ' ')
            << command.summary << "\n";
    out << "\nRun 'vendalorn-cli COMMAND --help' for a command's own options.\n";
}

}  // namespace

bool WantsHelp(const std::vector<std::string>& args)
{
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; });
}

int Dispatch(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (args.empty() || args.front() == "-h" || args.front() == "--help" || args.front() == "help") {
        // With no arguments, the usage goes to the error stream with status 2; when help is asked
        // for, it goes to standard output with status 0.
        PrintUsage(args.empty() ? err : out);
        return args.empty() ? 2 : 0;
    }
    if (args.front() == "--version") {
        out << "vendalorn-cli " << build::kVersion << "\n";
        return 0;
    }
    for (const Command& command : Commands()) {
        // Only the first argument is matched, exactly and case-sensitively.
        if (args.front() == command.name) {
            const Invocation invocation{{args.begin() + 1, args.end()}, in, out, err};
            // A failure no command foresaw ends with its text and status 1,
            // never with an abort.
            try {
                return command.run(invocation);
            } catch (const std::exception& e) {
                err << "vendalorn-cli " << command.name << ": " << e.what() << "\n";
                return 1;
            }
        }
    }
    err << "vendalorn-cli: unknown command '" << args.front() << "'\n";
    PrintUsage(err);
    return 2;
}

}  // namespace cli
