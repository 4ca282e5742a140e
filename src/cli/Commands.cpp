/*
 * Holds the subcommands in one table, which Dispatch searches by exact name and PrintUsage lists
 * in this order. Each entry binds a name and a one-line summary to its runner.
 */
#include "cli/Command.h"

namespace cli {

int RunCheck(const Invocation& invocation);
int RunCode(const Invocation& invocation);
int RunSettings(const Invocation& invocation);
int RunMail(const Invocation& invocation);
int RunRun(const Invocation& invocation);
int RunStatus(const Invocation& invocation);

const std::vector<Command>& Commands()
{
    // Built once, on the first call, and returned by reference for the rest of the program.
    static const std::vector<Command> commands = {
        {"check", "Check the agent's settings and folders: every problem at once", RunCheck},
        {"code", "Encode or decode a text with INICODER or MIME", RunCode},
        {"mail", "Parse a stored message (.eml) and show or save its parts", RunMail},
        {"run", "Run the agent without a window: the schedule and its cycles", RunRun},
        {"settings", "Decode, encode or check the enciphered settings file", RunSettings},
        {"status", "Whether an agent runs in a folder, and how its last cycle went", RunStatus},
    };
    return commands;
}

}  // namespace cli
