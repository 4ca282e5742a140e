// The main window and the about box driven by the controller: texts and
// menus, counters and progress following a scripted cycle, the timer
// starting cycles, the tray, and closing during a cycle.

#include "GuiFixture.h"

#include "app/CycleStatus.h"
#include "gui/LogView.h"
#include "gui/StatusLine.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using guitest::RunUntil;
using guitest::Text;
using guitest::WhenModal;

// Texts of the remaining-time label in manual mode and while a cycle runs, and of the last-cycle
// label before any cycle.
constexpr char kManual[] = "A kapcsolat felépítés kézi vezérlésű.";
constexpr char kCycleRuns[] = "A kapcsolat folyamatban van...";
constexpr char kNoCycleYet[] = "Még nem volt kapcsolat.";

// A door a worker waits at until the test opens it (or the worker is stopped).
class Gate {
public:
    // The flag is set under the lock and waiters are woken after it is released; once open the
    // gate stays open, so every later Wait returns at once.
    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // Returns when the gate is open or a stop is requested on the token; the predicate guards
    // against spurious wake-ups.
    void Wait(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, stop, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any opened_;
    // Set once by Open and never reset.
    bool open_ = false;
};

// Workers that report as the real ones do: the receive side lists three
// messages of 100 bytes per server and handles them, the send side finds
// two files and sends them. Both stop at the gate after the first report.
class CountingWorker final : public app::Worker {
public:
    // The boolean chooses the receiving or the sending side.
    CountingWorker(app::WorkerHost& host, bool receiver, Gate& gate) : Worker(host, receiver), gate_(gate) {}

private:
    void Execute() override { IsReceiver() ? Receive() : Send(); }

    void Receive()
    {
        using C = app::MainView::Counter;
        using P = app::MainView::Progress;
        // Every change to the counters and view goes through Synchronize; here the counters are
        // reset and the three receive fields shown as 0.
        Synchronize([this] {
            Host().Counters() = {};
            for (C counter : {C::PopMails, C::PopMail, C::PopSize})
                Host().View().SetCounter(counter, 0);
        });
        // Per server the total grows by 3 and the receive bar restarts at 0 of 3; with two servers
        // the total reads 3, then 6.
        for (std::size_t server = 0; server < Servers.size(); ++server) {
            Synchronize([this] {
                Host().Counters().PopTotal += 3;
                Host().View().SetCounter(C::PopMails, Host().Counters().PopTotal);
                Host().View().SetProgress(P::Receive, 0, 3, 0);
            });
            // Only the first server waits here, since the gate stays open after the test opens it.
            gate_.Wait(StopToken());
            // Each of the three messages adds 1 to the count and 100 to the size: after two
            // servers the fields read 6 and 600.
            for (int message = 0; message < 3; ++message)
                Synchronize([this] {
                    app::PopCounters& counters = Host().Counters();
                    ++counters.PopCount;
                    counters.PopSize += 100;
                    Host().View().SetCounter(C::PopMail, counters.PopCount);
                    Host().View().SetCounter(C::PopSize, counters.PopSize);
                    Host().View().StepProgress(P::Receive);
                });
            // Reports the server as finished to the worker base.
            ServerDone();
        }
    }

    // Shows two files to send and none sent, waits at the gate, then counts them up to 2; the
    // servers are then reported done without sending per server.
    void Send()
    {
        using C = app::MainView::Counter;
        Synchronize([this] {
            Host().View().SetCounter(C::SmtpMails, 2);
            Host().View().SetCounter(C::SmtpMail, 0);
        });
        gate_.Wait(StopToken());
        for (int file = 1; file <= 2; ++file)
            Synchronize([this, file] { Host().View().SetCounter(C::SmtpMail, file); });
        for (std::size_t server = 0; server < Servers.size(); ++server)
            ServerDone();
    }

    // Shared with the other side's worker through the factory.
    Gate& gate_;
};

// Both workers get the factory's one gate, so a single Open releases the receiving and the sending
// side.
class CountingWorkers final : public app::WorkerFactory {
public:
    std::unique_ptr<app::Worker> CreateReceiveWorker(app::WorkerHost& host) override
    {
        return std::make_unique<CountingWorker>(host, true, gate);
    }
    std::unique_ptr<app::Worker> CreateSendWorker(app::WorkerHost& host) override
    {
        return std::make_unique<CountingWorker>(host, false, gate);
    }
    // Opened by the test once it has checked the mid-cycle state.
    Gate gate;
};

using MainWindowTest = guitest::GuiTest;

// Separators become "-"; other captions keep their ampersand markers.
std::vector<std::string> Captions(const QMenu& menu)
{
    std::vector<std::string> captions;
    for (const QAction* action : menu.actions())
        captions.push_back(action->isSeparator() ? "-" : Text(action->text()));
    return captions;
}

TEST_F(MainWindowTest, ShowsItsTextsAndMenus)
{
    WriteSettings(1);
    TfrmMain& window = Make().MainWindow();
    EXPECT_EQ(Text(window.windowTitle()), "Tollaver");
    std::vector<std::string> titles;
    for (const QAction* menu : window.menuBar()->actions())
        titles.push_back(Text(menu->text()));
    // Menu titles are compared with their ampersand markers.
    EXPECT_EQ(titles, (std::vector<std::string>{"&Fájl", "&Eszközök", "&Súgó"}));
    EXPECT_EQ(Captions(*window.muiFile), (std::vector<std::string>{"K&apcsolat most", "-", "&Kilépés"}));
    EXPECT_EQ(Captions(*window.mniTools), (std::vector<std::string>{"&Kapcsolatfelépítés"}));
    EXPECT_EQ(Captions(*window.muiHelp), (std::vector<std::string>{"&Névjegy"}));

    std::vector<std::string> visibleLabels;
    // Hidden labels and those with empty text are skipped; the order is the order findChildren
    // returns.
    for (const QLabel* label : window.centralWidget()->findChildren<QLabel*>())
        if (!label->isHidden() && !label->text().isEmpty())
            visibleLabels.push_back(Text(label->text()));
    EXPECT_EQ(visibleLabels,
              (std::vector<std::string>{"Új levelek darabszáma:", "eddig letöltött:", "mérete:",
                                        "Küldendő levelek darabszáma:", "eddig elküldött:", kManual, kNoCycleYet}));
    // The send size field is hidden; the five edits below are the ones shown.
    EXPECT_TRUE(window.eSMTPSize->isHidden());
    for (const QLineEdit* edit :
         {window.ePOPMails, window.ePOPMail, window.ePOPSize, window.eSMTPMails, window.eSMTPMail}) {
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(Text(edit->text()), "");
    }
    // The tray tooltip holds three lines: the program's name, the remaining-time text and the
    // last-cycle text.
    EXPECT_EQ(Text(window.tiTrayIcon->toolTip()), std::string("Tollaver\n") + kManual + "\n" + kNoCycleYet);
    EXPECT_EQ(Captions(*window.pmnTray),
              (std::vector<std::string>{"K&apcsolat most", "&Megjelenítés", "-", "&Kilépés"}));
}

// An interval of 2 days, 3 hours, 4 minutes and 5 seconds shows at once, before any tick, with
// hours, minutes and seconds padded to two digits.
TEST_F(MainWindowTest, ShowsTheFirstScheduleAtOnce)
{
    WriteSettings(1, "AutoConn=True\r\nTimeingType=Interval\r\nIDay=2\r\nIHour=3\r\nIMin=4\r\nISec=5\r\n");
    Make();
    EXPECT_EQ(Remaining(), "A következő kapcsolat 2 nap 03 óra 04 perc 05 mp. múlva.");
    EXPECT_TRUE(frontend->Timer().IsEnabled());
}

TEST_F(MainWindowTest, CountersAndProgressFollowACycle)
{
    WriteSettings(2);
    CountingWorkers counting;
    // The frontend is built here around the counting workers instead of through Make, so their
    // counts drive the window.
    frontend = std::make_unique<gui::Frontend>(counting, clock, false);
    TfrmMain& window = frontend->MainWindow();
    window.actCheckNow->trigger();

    // Mid-cycle: the first server listed, nothing handled yet.
    ASSERT_TRUE(RunUntil([&] { return window.ePOPMails->text() == "3" && window.eSMTPMails->text() == "2"; }));
    EXPECT_EQ(Remaining(), kCycleRuns);
    EXPECT_EQ(Text(window.ePOPMail->text()), "0");
    EXPECT_EQ(Text(window.ePOPSize->text()), "0");
    EXPECT_EQ(Text(window.eSMTPMail->text()), "0");
    // The receive bar is set to 0 of 3 and not yet stepped.
    EXPECT_EQ(window.pgbReceive->maximum(), 3);
    EXPECT_EQ(window.pgbReceive->value(), 0);

    // Opening the gate lets both workers run to the end.
    counting.gate.Open();
    ASSERT_TRUE(RunUntil([&] { return !frontend->Controller().IsBusy(); }));
    // Two servers give 3 + 3 listed and handled messages of 100 bytes: 6, 6 and 600.
    EXPECT_EQ(Text(window.ePOPMails->text()), "6");
    EXPECT_EQ(Text(window.ePOPMail->text()), "6");
    EXPECT_EQ(Text(window.ePOPSize->text()), "600");
    EXPECT_EQ(Text(window.eSMTPMail->text()), "2");
    // The bar restarts for each server, so it ends at 3, not 6; the sending side never moves its
    // bar, so it stays at 0.
    EXPECT_EQ(window.pgbReceive->value(), 3);
    EXPECT_EQ(window.pgbSend->value(), 0);
    // After the cycle the label returns to manual mode.
    EXPECT_EQ(Remaining(), kManual);
}

TEST_F(MainWindowTest, ABarWithNothingToDoStaysEmpty)
{
    WriteSettings(1);
    TfrmMain& window = Make().MainWindow();
    for (auto bar : {app::MainView::Progress::Send, app::MainView::Progress::Receive}) {
        // Both bars are checked after each call, whichever one was just set.
        window.SetProgress(bar, 0, 0, 0);
        // An equal minimum and maximum would turn the bar into a busy indicator.
        EXPECT_GT(window.pgbSend->maximum(), window.pgbSend->minimum());
        EXPECT_GT(window.pgbReceive->maximum(), window.pgbReceive->minimum());
    }
    // Set to 1 of 4, one step makes it 2.
    window.SetProgress(app::MainView::Progress::Send, 0, 4, 1);
    window.StepProgress(app::MainView::Progress::Send);
    EXPECT_EQ(window.pgbSend->maximum(), 4);
    EXPECT_EQ(window.pgbSend->value(), 2);
}

TEST_F(MainWindowTest, AWorkerErrorStaysOnTheStatusLineAndTheLastCycleCountsItsServer)
{
    WriteSettings(2);
    // The receive side is scripted to fail once, then finish.
    workers.receive.steps = {apptest::Step::Fail, apptest::Step::Finish};
    clock.Set({2026, 12, 13, 1, 2, 3});
    TfrmMain& window = Make().MainWindow();
    window.actCheckNow->trigger();
    // The running text shows straight after the command, before the cycle ends.
    EXPECT_EQ(Remaining(), kCycleRuns);
    ASSERT_TRUE(RunUntil([&] { return !frontend->Controller().IsBusy(); }));
    // The status line's message names the receive side's error and its server.
    EXPECT_EQ(Text(window.stbMain->Message()), "R hiba mail1.example");
    EXPECT_EQ(Remaining(), kManual);
    // The last-cycle text carries the clock's time and counts one failing server.
    const std::string failed = "Az utolsó kapcsolat vége: 2026.12.13 01:02:03, 1 szerver sikertelen.";
    EXPECT_EQ(Text(window.labLastCycle->text()), failed);
    EXPECT_EQ(Text(window.tiTrayIcon->toolTip()), std::string("Tollaver\n") + kManual + "\n" + failed);

    // With no scripted steps the next cycle succeeds.
    workers.receive.steps = {};
    clock.Set({2026, 12, 13, 1, 3, 0});
    window.actCheckNow->trigger();
    ASSERT_TRUE(RunUntil([&] { return !frontend->Controller().IsBusy(); }));
    EXPECT_EQ(Text(window.labLastCycle->text()), "Az utolsó kapcsolat vége: 2026.12.13 01:03:00, rendben.");
    // A successful cycle does not clear the status line.
    EXPECT_EQ(Text(window.stbMain->Message()), "R hiba mail1.example") << "the last error stays";
}

TEST_F(MainWindowTest, TheLastCycleOfAnEarlierRunShowsAtStartFromTheStatusFile)
{
    WriteSettings(2);
    app::CycleStatus earlier;
    earlier.start = "2026-12-12 23:59:58";
    earlier.end = "2026-12-13 00:00:04";
    earlier.result = "errors";
    // Two servers, the second with an error, so the result counts one failing server.
    earlier.servers = {{"mail1.example", 1, 1, 1, 0, 0, 0, 0, 0, ""},
                       {"mail2.example", 0, 0, 0, 0, 0, 0, 0, 1, "Sikertelen SMTP kapcsolódás."}};
    earlier.lastError = "Sikertelen SMTP kapcsolódás. A szerver nem válaszol.";
    // The status file is written into the current folder before the frontend is made, so the
    // window reads it at start.
    app::WriteStatusFile(".", earlier);
    TfrmMain& window = Make().MainWindow();
    // The end time is shown in the window's own dotted format with a space before the time.
    EXPECT_EQ(Text(window.labLastCycle->text()),
              "Az utolsó kapcsolat vége: 2026.12.13 00:00:04, 1 szerver sikertelen.");
}

TEST_F(MainWindowTest, TheTimerStartsCyclesOnTheSchedule)
{
    // A one-second interval: at least two cycles must run, so the timer starts a new cycle after
    // one has finished.
    WriteSettings(1, "AutoConn=True\r\nTimeingType=Interval\r\nIDay=0\r\nIHour=0\r\nIMin=0\r\nISec=1\r\n");
    Make();
    ASSERT_TRUE(RunUntil([&] { return workers.cycles >= 2; }));
}

TEST_F(MainWindowTest, CommandsWaitWhileACycleRunsAndClosingStopsIt)
{
    WriteSettings(2);
    // The receive side never finishes unless it is stopped, so the cycle stays running.
    workers.receive.steps = {apptest::Step::Hang};
    TfrmMain& window = Make().MainWindow();
    window.show();
    window.actCheckNow->trigger();
    // Waits until the send side has finished its first server.
    ASSERT_TRUE(RunUntil([&] { return workers.journal.Contains("S finish 0"); }));

    window.actCheckNow->trigger();
    window.actAbout->trigger();  // would block in the about box if it opened
    window.actExit->trigger();
    // The second check, the about box and exit are all refused while a cycle runs.
    EXPECT_EQ(workers.cycles, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Remaining(), kCycleRuns);

    // The close box is not held back by a cycle; the program then ends cleanly.
    window.close();
    EXPECT_FALSE(window.isVisible());
    // Destroying the frontend stops the hanging receive worker, and the send side starts no
    // further server.
    frontend.reset();
    EXPECT_TRUE(workers.journal.Contains("R stopped 0"));
    EXPECT_FALSE(workers.journal.Contains("S begin 1"));
}

TEST_F(MainWindowTest, ExitClosesTheWindow)
{
    WriteSettings(1);
    // With no cycle running, exit closes the window.
    TfrmMain& window = Make().MainWindow();
    window.show();
    window.actExit->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, TheAboutBoxHoldsTheControllerAndShowsItsTexts)
{
    // A one-hour interval; the tick below is called directly instead of waiting for the timer.
    WriteSettings(1, "AutoConn=True\r\nTimeingType=Interval\r\nIDay=0\r\nIHour=1\r\nIMin=0\r\nISec=0\r\n");
    Make();
    TdmDataModule& controller = frontend->Controller();
    // One tick takes the countdown from a full hour to 59:59.
    controller.timNextConnectTimer();
    EXPECT_EQ(Remaining(), "A következő kapcsolat 0 nap 00 óra 59 perc 59 mp. múlva.");

    std::vector<std::string> seen;
    bool busy = false;
    // WhenModal runs the callback once the about box is open as a modal dialog; it records what
    // the box shows, then closes it.
    const auto watch = WhenModal<TfrmAbout>([&](TfrmAbout& box) {
        busy = controller.IsBusy();
        seen = {Remaining(),
                Text(box.windowTitle()),
                Text(box.labAppName->text()),
                Text(box.labVersion->text()),
                Text(box.bibClose->text()),
                Text(box.focusWidget() ? box.focusWidget()->objectName() : "")};
        EXPECT_FALSE(box.labCopyR->text().isEmpty());
        QTest::mouseClick(box.bibClose, Qt::LeftButton);
    });
    frontend->MainWindow().actAbout->trigger();
    // The controller is busy while the about box is open.
    EXPECT_TRUE(busy);
    // The countdown shows the editing text while the box is open, and the focus is on the close
    // button.
    EXPECT_EQ(seen, (std::vector<std::string>{"Szerkesztés van folyamatban...", "Névjegy", "Tollaver", "3.0.4.0",
                                              "&Bezárás", "bibClose"}));
    EXPECT_FALSE(controller.IsBusy());
    // After the box the countdown restarts from the full hour instead of continuing from 59:59.
    EXPECT_EQ(Remaining(), "A következő kapcsolat 0 nap 01 óra 00 perc 00 mp. múlva.");
}

class TrayActivationTest : public MainWindowTest,
                           public ::testing::WithParamInterface<QSystemTrayIcon::ActivationReason> {};

// Hosts send a double click, a single activation, or nothing but the menu.
TEST_P(TrayActivationTest, MinimisingHidesBehindTheTrayIconAndTheIconBringsItBack)
{
    WriteSettings(1);
    // Make(true), unlike Make(false) in the no-tray test below.
    TfrmMain& window = Make(true).MainWindow();
    window.show();
    window.showMinimized();
    // Minimising hides the window.
    ASSERT_TRUE(RunUntil([&] { return !window.isVisible(); }));
    // A context activation by itself must leave the window hidden.
    emit window.tiTrayIcon->activated(QSystemTrayIcon::Context);
    // Gives any showing caused by the activation time to happen.
    QTest::qWait(20);
    EXPECT_FALSE(window.isVisible()) << "asking for the menu only opens the menu";

    // A host that sends only the menu request shows the window through the menu's show action.
    if (GetParam() == QSystemTrayIcon::Context)
        window.actShowWindow->trigger();
    else
        emit window.tiTrayIcon->activated(GetParam());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

INSTANTIATE_TEST_SUITE_P(Hosts, TrayActivationTest,
                         ::testing::Values(QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Trigger,
                                           QSystemTrayIcon::Context));

TEST_F(MainWindowTest, WithoutATrayMinimisingStaysAnOrdinaryMinimise)
{
    WriteSettings(1);
    TfrmMain& window = Make(false).MainWindow();
    window.show();
    window.showMinimized();
    // Gives any hiding time to happen; without a tray the window stays visible but minimised.
    QTest::qWait(50);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
}

}  // namespace
