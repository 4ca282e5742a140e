#include "cli/RunCommand.h"

#include "app/Clock.h"
#include "app/Controller.h"
#include "app/RunLock.h"
#include "cli/EventLoop.h"
#include "cli/HeadlessView.h"
#include "cli/StopSignals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace cli {

namespace {

constexpr char kUsage[] =
    "Usage: vendalorn-cli run [--once] [-C DIR]\n"
    "\n"
    "Runs the agent without a window. It works in DIR (default: the current\n"
    "folder): it loads Vendalorn.ini from there, starts connection cycles on the\n"
    "schedule the file sets and appends errors to Vendalorn.Log there. The\n"
    "schedule line and the workers' status texts are printed as they change.\n"
    "SIGINT or SIGTERM ends it cleanly: a running cycle is stopped first.\n"
    "Only one agent runs in a folder at a time (the lock file Vendalorn.lock).\n"
    "\n"
    "  --once   run one cycle at once, whatever the schedule, and exit when it\n"
    "           has ended\n"
    "  -C DIR   work in DIR\n"
    "\n"
    "Exit status: 0 done (with --once: the cycle logged nothing); 1 the cycle\n"
    "of --once wrote to the log; 2 wrong arguments, a start-up error (such as\n"
    "a settings error), or another agent already running in the folder.\n";

struct Options {
    bool once = false;
    std::string folder;
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--once") {
            options.once = true;
        } else if (args[i] == "-C" && i + 1 < args.size()) {
            options.folder = args[++i];
        } else {
            err << "vendalorn-cli run: unexpected argument '" << args[i] << "'\n\n" << kUsage;
            return std::nullopt;
        }
    }
    return options;
}

// Enters the working folder for the run and goes back to where it was, so
// that an in-process caller keeps its own folder.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder)
    {
        if (folder.empty())
            return;
        previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (previous_ < 0 || ::chdir(folder.c_str()) != 0) {
            const int error = errno;
            Restore();
            throw std::runtime_error("cannot work in " + folder + ": " + std::strerror(error));
        }
    }
    ~WorkingFolder() { Restore(); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    void Restore()
    {
        if (previous_ < 0)
            return;
        [[maybe_unused]] const int ignored = ::fchdir(previous_);
        ::close(previous_);
        previous_ = -1;
    }

    int previous_ = -1;
};

int Run(const Options& options, const Invocation& invocation, app::WorkerFactory& workers)
{
    const std::string folderName = options.folder.empty() ? "the current folder" : options.folder;
    WorkingFolder folder(options.folder);
    app::RunLock lock(".");
    if (!lock.Held()) {
        invocation.err << "vendalorn-cli run: another agent is already running in " << folderName << " (it holds "
                       << app::RunLock::kFileName << ")\n";
        return 2;
    }

    EventLoop loop;
    const bool terminal = &invocation.out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
    HeadlessView view(invocation.out, terminal);
    app::SystemClock clock;
    std::unique_ptr<TdmDataModule> controller;
    try {
        controller = std::make_unique<TdmDataModule>(view, loop, loop, clock, workers);
    } catch (const std::exception& e) {
        invocation.err << "vendalorn-cli run: " << e.what() << "\n";
        return 2;
    }

    StopSignals signals(loop.WakeFd());
    controller->ShowRemainingTime(true);
    if (options.once) {
        const std::size_t logEntriesBefore = controller->LogEntries();
        controller->actCheckNowExecute();
        loop.Run([&] { return signals.Received() || !controller->IsBusy(); });
        const bool logged = controller->LogEntries() != logEntriesBefore;
        const bool stopped = signals.Received();
        controller.reset();
        return !stopped && logged ? 1 : 0;
    }
    loop.SetTickHandler([&] { controller->timNextConnectTimer(); });
    loop.Run([&] { return signals.Received(); });
    controller.reset();
    return 0;
}

}  // namespace

int RunAgent(const Invocation& invocation, app::WorkerFactory& workers)
{
    if (WantsHelp(invocation.args)) {
        invocation.out << kUsage;
        return 0;
    }
    const auto options = ParseOptions(invocation.args, invocation.err);
    if (!options)
        return 2;
    try {
        return Run(*options, invocation, workers);
    } catch (const std::exception& e) {
        invocation.err << "vendalorn-cli run: " << e.what() << "\n";
        return 2;
    }
}

int RunRun(const Invocation& invocation)
{
    const auto workers = RunWorkerFactory();
    return RunAgent(invocation, *workers);
}

}  // namespace cli
