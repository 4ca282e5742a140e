/*
 * Runs the agent without a window, or with --now only signals the agent that already runs in the
 * folder. Running takes the folder's lock, builds the controller with a headless view, the event
 * loop and the system clock, refuses bad settings, and turns the loop until a stop signal or, with
 * --once, until the one cycle ends. RunRun picks the workers' factory and is the only reader of
 * --trace.
 */
#include "cli/RunCommand.h"

#include "app/Clock.h"
#include "app/Controller.h"
#include "app/CycleStatus.h"
#include "app/RunLock.h"
#include "app/SettingsCheck.h"
#include "cli/EventLoop.h"
#include "cli/HeadlessView.h"
#include "cli/StopSignals.h"
#include "cli/WorkingFolder.h"
#include "workers/WorkerFactory.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace cli {

namespace {

// Its exit statuses must match those returned by Run, SignalAgent and RunAgent.
constexpr char kUsage[] =
    "Usage: vendalorn-cli run [--once | --now] [--trace] [-C DIR]\n"
    "\n"
    "Runs the agent without a window. It works in DIR (default: the current\n"
    "folder): it loads Vendalorn.ini from there, starts connection cycles on the\n"
    "schedule the file sets and appends errors to Vendalorn.Log there. The\n"
    "schedule line and the workers' status texts are printed as they change.\n"
    "Errors written to the log are printed too, with the server beside them,\n"
    "and each cycle ends with one summary line per server. The status of the\n"
    "last cycle is kept in Vendalorn.status (see 'vendalorn-cli status').\n"
    "SIGINT or SIGTERM ends it cleanly: a running cycle is stopped first.\n"
    "SIGUSR1 starts a cycle now (after the running one, if any).\n"
    "Only one agent runs in a folder at a time (the lock file Vendalorn.lock).\n"
    "The agent refuses to start when Vendalorn.ini does not decipher or names\n"
    "no server.\n"
    "\n"
    "  --once   run one cycle at once, whatever the schedule, and exit when it\n"
    "           has ended\n"
    "  --now    start a cycle now in the agent that runs in the folder (it is\n"
    "           sent SIGUSR1), and exit\n"
    "  --trace  print the dialogue with the mail servers on standard error, each\n"
    "           line after the server and port: C: what the agent sent, S: what\n"
    "           the server answered, -- what happened to the connection; sign-in\n"
    "           data shows as ****, message text as its size\n"
    "  -C DIR   work in DIR\n"
    "\n"
    "Exit status: 0 done (with --once: the cycle logged nothing); 1 the cycle\n"
    "of --once logged errors, or --now found no agent running; 2 wrong\n"
    "arguments, a start-up error (such as a settings error), or another agent\n"
    "already running in the folder; 3 the cycle of --once logged only warnings\n"
    "(such as TLSSkipVerify's).\n";

struct Options {
    bool once = false;
    bool now = false;
    std::string folder;
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--once") {
            options.once = true;
        } else if (args[i] == "--now") {
            options.now = true;
        } else if (args[i] == "--trace") {
            // The workers' factory has taken it (RunRun).
        } else if (args[i] == "-C" && i + 1 < args.size()) {
            // A trailing -C with no value fails the condition above and is reported as an
            // unexpected argument.
            options.folder = args[++i];
        } else {
            err << "vendalorn-cli run: unexpected argument '" << args[i] << "'\n\n" << kUsage;
            return std::nullopt;
        }
    }
    if (options.once && options.now) {
        err << "vendalorn-cli run: --once and --now exclude each other\n\n" << kUsage;
        return std::nullopt;
    }
    return options;
}

// run --now: the running agent is asked for a cycle; nothing runs here.
int SignalAgent(const Options& options, const Invocation& invocation)
{
    const std::string folder = options.folder.empty() ? "." : options.folder;
    const std::optional<pid_t> agent = app::RunLock::Holder(folder);
    // A pid of 0 or below is refused because kill would then signal a process group or every
    // process. A failed kill, as for a lock left by a process that is gone, also counts as no
    // agent.
    if (!agent || *agent <= 0 || ::kill(*agent, SIGUSR1) != 0) {
        invocation.err << "vendalorn-cli run: no agent is running in " << folder << "\n";
        return 1;
    }
    invocation.out << "A " << *agent << " folyamatú agent kapcsolatot kezd.\n";
    return 0;
}

int Run(const Options& options, const Invocation& invocation, app::WorkerFactory& workers)
{
    const std::string folderName = options.folder.empty() ? "the current folder" : options.folder;
    WorkingFolder folder(options.folder);
    // The lock is taken on "." after WorkingFolder is built, so the order of these lines decides
    // which folder is locked. The lock is held until Run returns.
    app::RunLock lock(".");
    if (!lock.Held()) {
        invocation.err << "vendalorn-cli run: another agent is already running in " << folderName << " (it holds "
                       << app::RunLock::kFileName << ")\n";
        return 2;
    }

    EventLoop loop;
    // This is true only for the process's own std::cout on a tty; any other stream, such as one a
    // test passes, gets plain output.
    const bool terminal = &invocation.out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
    HeadlessView view(invocation.out, terminal);
    app::SystemClock clock;
    std::unique_ptr<TdmDataModule> controller;
    try {
        // The loop fills two parameters, and a throwing constructor ends the command with status
        // 2.
        controller = std::make_unique<TdmDataModule>(view, loop, loop, clock, workers);
    } catch (const std::exception& e) {
        invocation.err << "vendalorn-cli run: " << e.what() << "\n";
        return 2;
    }

    if (const std::string refusal = app::StartRefusal(app::kSettingsFileName, controller->Config); !refusal.empty()) {
        invocation.err << "vendalorn-cli run: " << refusal << "\n";
        return 2;
    }

    // Log entries come from the workers' threads; the journal gets them in order on this one.
    controller->SetLogListener([&](const std::string& text) { loop.Post([&view, text] { view.PrintLine(text); }); });
    controller->SetCycleEndListener([&](const app::CycleStatus& status) { view.PrintLine(app::SummaryLine(status)); });
    StopSignals signals(loop.WakeFd());
    controller->ShowRemainingTime(true);
    if (options.once) {
        // Entries are counted before the cycle so that older entries do not change the exit
        // status.
        const std::size_t logEntriesBefore = controller->LogEntries();
        controller->actCheckNowExecute();
        loop.Run([&] { return signals.Received() || !controller->IsBusy(); });
        const std::size_t logged = controller->LogEntries() - logEntriesBefore;
        // The status is copied before the controller is destroyed on the next line.
        const app::CycleStatus cycle = controller->LastCycle();
        controller.reset();
        if (logged == 0)
            return 0;
        // The result is 3 only when every new entry is a warning: 2 entries with errors 0 and
        // warnings 2 give 3, while the same 2 entries with warnings 1 give 1.
        const bool onlyWarnings = cycle.errors == 0 && static_cast<std::size_t>(cycle.warnings) == logged;
        return onlyWarnings ? 3 : 1;
    }
    // A cycle asked for by SIGUSR1 during a cycle starts when that one has ended.
    bool cycleWanted = false;
    const auto startWantedCycle = [&] {
        // TakeCycleRequest consumes a pending SIGUSR1, and cycleWanted keeps it while a cycle is
        // busy. Because it is a bool, several requests during one cycle become a single later
        // cycle.
        cycleWanted = signals.TakeCycleRequest() || cycleWanted;
        if (cycleWanted && !controller->IsBusy()) {
            cycleWanted = false;
            controller->actCheckNowExecute();
        }
    };
    // Each tick drives the schedule first and then a pending request, which starts only when no
    // cycle is busy.
    loop.SetTickHandler([&] {
        controller->timNextConnectTimer();
        startWantedCycle();
    });
    // Requests are also checked whenever the loop tests its end; the loop ends only on a stop
    // signal.
    loop.Run([&] {
        startWantedCycle();
        return signals.Received();
    });
    controller.reset();
    return 0;
}

}  // namespace

// Help wins over every other argument, --now never builds a controller, and an exception escaping
// Run is reported with status 2.
int RunAgent(const Invocation& invocation, app::WorkerFactory& workers)
{
    if (WantsHelp(invocation.args)) {
        invocation.out << kUsage;
        return 0;
    }
    const auto options = ParseOptions(invocation.args, invocation.err);
    if (!options)
        return 2;
    if (options->now)
        return SignalAgent(*options, invocation);
    try {
        return Run(*options, invocation, workers);
    } catch (const std::exception& e) {
        invocation.err << "vendalorn-cli run: " << e.what() << "\n";
        return 2;
    }
}

int RunRun(const Invocation& invocation)
{
    // --trace is found here in the raw arguments so the factory can send the trace to the error
    // stream; ParseOptions only skips it.
    const bool trace = std::find(invocation.args.begin(), invocation.args.end(), "--trace") != invocation.args.end();
    const auto workers = workers::MakeWorkerFactory(trace ? &invocation.err : nullptr);
    return RunAgent(invocation, *workers);
}

}  // namespace cli
