/*
 * Reports, without changing anything, whether an agent holds the folder's run lock and how its
 * last cycle went according to the status file. Options are parsed, the lock holder's pid and the
 * status file are read once, and the result is printed either as text or as one JSON object. The
 * exit status depends only on the status file's result.
 */
#include "app/CycleStatus.h"
#include "app/Json.h"
#include "app/RunLock.h"
#include "cli/Command.h"

#include <optional>
#include <ostream>

namespace cli {

namespace {

constexpr char kUsage[] =
    "Usage: vendalorn-cli status [-C DIR] [--json]\n"
    "\n"
    "Tells whether an agent runs in DIR (default: the current folder) and how\n"
    "its last cycle went, from Vendalorn.status there: when it started and\n"
    "ended, its result (ok, warnings, errors, stopped), per server the messages\n"
    "found and handled, stored into an inbox and matched by no inbox rule, the\n"
    "files to send, sent and gone the failure way, the errors logged and the\n"
    "last of them, and the cycle's last error.\n"
    "\n"
    "  -C DIR   the agent folder\n"
    "  --json   print one JSON object: {\"running\", \"pid\", \"lastCycle\"}, where\n"
    "           lastCycle is the status file's object or null\n"
    "\n"
    "Exit status: 0 shown; 1 the last cycle logged errors; 2 wrong arguments.\n";

// The folder defaults to ".", so the lock and status file are looked up in the current folder.
struct Options {
    std::string folder = ".";
    bool json = false;
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            options.json = true;
        } else if (args[i] == "-C" && i + 1 < args.size()) {
            // A -C with no value after it falls to the error branch.
            options.folder = args[++i];
        } else {
            err << "vendalorn-cli status: unexpected argument '" << args[i] << "'\n\n" << kUsage;
            return std::nullopt;
        }
    }
    return options;
}

void PrintText(std::ostream& out, const std::optional<pid_t>& agent, const std::optional<app::CycleStatus>& cycle)
{
    if (agent)
        out << "Az agent fut (folyamat: " << *agent << ").\n";
    else
        out << "Nem fut agent.\n";
    // Without a status file, only the running line and a note are printed.
    if (!cycle) {
        out << "Még nem ért véget kapcsolat.\n";
        return;
    }
    out << "Utolsó kapcsolat: " << cycle->start << " - " << cycle->end << ", eredménye: " << cycle->result << "\n";
    for (const app::ServerStatus& s : cycle->servers)
        out << "  " << s.server << ": " << app::CountsText(s) << "\n";
    if (!cycle->lastError.empty())
        out << "Utolsó hiba: " << cycle->lastError << "\n";
}

}  // namespace

int RunStatus(const Invocation& invocation)
{
    if (WantsHelp(invocation.args)) {
        invocation.out << kUsage;
        return 0;
    }
    const auto options = ParseOptions(invocation.args, invocation.err);
    if (!options)
        return 2;
    const std::optional<pid_t> agent = app::RunLock::Holder(options->folder);
    const std::optional<app::CycleStatus> cycle = app::ReadStatusFile(options->folder);
    if (options->json) {
        // StatusJson's text becomes the lastCycle value. A trailing newline is dropped so the
        // whole object stays on one line, ending with the newline added below.
        std::string last = cycle ? app::StatusJson(*cycle) : "null";
        if (!last.empty() && last.back() == '\n')
            last.pop_back();
        invocation.out << "{\"running\":" << (agent ? "true" : "false")
                       << ",\"pid\":" << (agent ? std::to_string(*agent) : "null") << ",\"lastCycle\":" << last
                       << "}\n";
    } else {
        PrintText(invocation.out, agent, cycle);
    }
    // Exit 1 only when the last cycle's result is "errors". A running agent, a missing status
    // file, or a result of warnings or stopped all give 0.
    return cycle && cycle->result == "errors" ? 1 : 0;
}

}  // namespace cli
