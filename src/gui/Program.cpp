/*
 * Parses the command line, enters the working folder and runs the agent's window until its event
 * loop ends. RunProgram answers a help request before anything else. It then enters the folder,
 * takes the run lock, builds the front-end and checks the settings, and only after all of that
 * shows the window. Any exception on that path ends in Fail, which writes it to err, shows it in a
 * message box and yields 2. When the screenshot variable is set, a ScreenshotTour drives the
 * window, and a failed tour turns the result into 1.
 */
#include "gui/Program.h"

#include "app/Clock.h"
#include "app/RunLock.h"
#include "app/SettingsCheck.h"
#include "gui/Frontend.h"
#include "gui/ScreenshotTour.h"

#include <QApplication>
#include <QMessageBox>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <unistd.h>

namespace gui {

const char* const kUsage =
    "Usage: vendalorn [-C DIR]\n"
    "\n"
    "The agent with its window. It works in DIR (default: the current folder):\n"
    "it loads Vendalorn.ini from there, starts connection cycles on the schedule\n"
    "the file sets and appends errors to Vendalorn.Log there. Only one agent runs\n"
    "in a folder at a time (the lock file Vendalorn.lock), with or without a\n"
    "window. Qt's own options (such as -platform) are accepted too.\n"
    "\n"
    "  -C DIR      work in DIR\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 the window was closed; 2 wrong arguments or a start-up\n"
    "error (such as a settings error, or another agent already running there).\n";

namespace {

// A start-up failure: its text is shown to the user.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string FolderFrom(const QStringList& args)
{
    std::string folder;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Only -C followed by a value is accepted, and a later -C overrides an earlier one. An
        // empty list leaves the folder empty, meaning the current one. A -C in last place has no
        // value, so it falls to the error branch.
        if (args[i] == QStringLiteral("-C") && i + 1 < args.size())
            folder = args[++i].toStdString();
        else
            throw StartupError("unexpected argument '" + args[i].toStdString() + "' (see vendalorn --help)");
    }
    return folder;
}

void EnterFolder(const std::string& folder)
{
    // An empty folder skips chdir, so the process stays where it was started. errno is read right
    // after the failing call, before anything else can change it.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0)
        throw StartupError("cannot work in " + folder + ": " + std::strerror(errno));
}

int Fail(const std::string& text, std::ostream& err)
{
    err << "vendalorn: " << text << "\n";
    QMessageBox::critical(nullptr, QStringLiteral("Tollaver"), QString::fromStdString(text));
    return 2;
}

}  // namespace

int RunProgram(const QStringList& args, app::WorkerFactory& workers, std::ostream& out, std::ostream& err)
{
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        out << kUsage;
        return 0;
    }
    try {
        const std::string folder = FolderFrom(args);
        EnterFolder(folder);
        // The lock is taken after chdir, so "." names the chosen folder. It lives until the try
        // block ends, which covers the whole event loop.
        app::RunLock lock(".");
        if (!lock.Held())
            throw StartupError("another agent is already running in " +
                               (folder.empty() ? std::string("the current folder") : folder) + " (it holds " +
                               app::RunLock::kFileName + ")");
        app::SystemClock clock;
        Frontend frontend(workers, clock);
        // The check runs after the front-end exists because it reads the controller's
        // configuration. A non-empty refusal stops start-up before the window is shown.
        if (const std::string refusal = app::StartRefusal(app::kSettingsFileName, frontend.Controller().Config);
            !refusal.empty())
            throw StartupError(refusal);
        frontend.MainWindow().show();
        std::optional<ScreenshotTour> tour;
        if (const QByteArray shots = qgetenv(ScreenshotTour::kVariable); !shots.isEmpty())
            tour.emplace(frontend, QString::fromLocal8Bit(shots), err);
        const int status = QApplication::exec();
        return tour && tour->Failed() ? 1 : status;
    } catch (const std::exception& e) {
        return Fail(e.what(), err);
    }
}

}  // namespace gui
