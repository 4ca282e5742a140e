// The program's start-up: the working folder, the run lock, and failures
// shown in full in an error box and on standard error.

#include "GuiFixture.h"

#include "app/RunLock.h"
#include "gui/Program.h"

#include <QMessageBox>
#include <QPushButton>

#include <optional>
#include <sstream>

namespace {

using guitest::Text;
using guitest::WhenModal;

class ProgramTest : public guitest::GuiTest {
protected:
    // Runs the program; an error box that comes up is recorded and confirmed.
    int Run(const QStringList& args)
    {
        // The watch is set up before the program runs, so an error box shown during start-up is
        // recorded and closed instead of blocking.
        const auto watch = WhenModal<QMessageBox>([this](QMessageBox& box) {
            boxTitle = Text(box.windowTitle());
            boxText = Text(box.text());
            box.button(QMessageBox::Ok)->click();
        });
        // Returns the program's exit status; standard output and standard error go into the two
        // streams.
        return gui::RunProgram(args, workers, out, err);
    }

    QStringList InDir(QStringList args = {}) const
    {
        // Prefixes "-C" and the fixture's folder, then any further arguments.
        return QStringList{QStringLiteral("-C"), QString::fromStdString(dir.Path().string())} + args;
    }

    std::ostringstream out;
    std::ostringstream err;
    std::string boxTitle;
    std::string boxText;
};

struct FailureCase {
    const char* name;
    bool settings;         // write a valid settings file
    bool lockTaken;        // another agent holds the folder
    const char* argument;  // an extra argument after -C DIR
    const char* expected;  // part of the text shown
};

class StartupFailureTest : public ProgramTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, ShowsTheWholeErrorAndEndsWithStatus2)
{
    const FailureCase& c = GetParam();
    if (c.settings)
        WriteSettings(1);
    // While the test holds the folder's run lock, the program acts as a second agent.
    std::optional<app::RunLock> other;
    if (c.lockTaken)
        other.emplace(dir.Path().string());
    QStringList args = InDir();
    if (c.argument)
        args << QString::fromUtf8(c.argument);

    // Every start-up failure ends with status 2.
    EXPECT_EQ(Run(args), 2);
    EXPECT_EQ(boxTitle, "Tollaver");
    EXPECT_NE(boxText.find(c.expected), std::string::npos) << boxText;
    // Standard error gets the program's name, a colon and the box's text on one line.
    EXPECT_EQ(err.str(), "vendalorn: " + boxText + "\n");
}

// Each case names the one condition that stops start-up and a part of the text expected for it.
const FailureCase kFailures[] = {
    {"NoSettingsFile", false, false, nullptr, "Vendalorn.ini"},
    {"AnotherAgentRuns", true, true, nullptr, "another agent is already running"},
    {"UnknownArgument", true, false, "--bogus", "unexpected argument '--bogus'"},
};

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, StartupFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ProgramTest, AFolderThatCannotBeEnteredIsShown)
{
    // A subfolder that does not exist; the message names the path and the system's reason.
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(Run({QStringLiteral("-C"), QString::fromStdString(missing)}), 2);
    EXPECT_EQ(boxText, "cannot work in " + missing + ": No such file or directory");
}

TEST_F(ProgramTest, AMissingSettingKeyIsShownWithItsName)
{
    // The settings are encoded with the program's key and end in a NUL byte; they ask for one
    // server but have no section for it.
    dir.Write("Vendalorn.ini",
              IniCoder(app::kSettingsKey).Encode("[ConnStart]\r\n[System]\r\nServerCount=1\r\n") + '\0');
    EXPECT_EQ(Run(InDir()), 2);
    EXPECT_EQ(boxText, "A SERVER1 szekció nem található!");
}

TEST_F(ProgramTest, HelpNeedsNoSettings)
{
    // --help exits 0 and prints usage on standard output without reading any settings or showing a
    // box.
    EXPECT_EQ(Run({QStringLiteral("--help")}), 0);
    EXPECT_NE(out.str().find("Usage: vendalorn [-C DIR]"), std::string::npos);
    EXPECT_TRUE(boxText.empty());
}

TEST_F(ProgramTest, RunsInTheFolderUntilTheWindowIsClosedAndHoldsItsLock)
{
    WriteSettings(1);
    bool lockedWhileRunning = false;
    std::string title;
    // Runs 100 ms into the program's event loop: a second lock on the folder cannot be held, then
    // the visible main window is closed to end the run.
    QTimer::singleShot(100, [&] {
        lockedWhileRunning = !app::RunLock(dir.Path().string()).Held();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* main = qobject_cast<TfrmMain*>(window); main && main->isVisible()) {
                title = Text(main->windowTitle());
                main->close();
            }
    });
    EXPECT_EQ(Run({}), 0);  // the fixture's folder is the current one
    EXPECT_EQ(title, "Tollaver");
    EXPECT_TRUE(lockedWhileRunning);
    // After the run the folder's lock can be taken again, so the program has released it.
    EXPECT_TRUE(app::RunLock(dir.Path().string()).Held());
    EXPECT_TRUE(err.str().empty()) << err.str();
}

}  // namespace
