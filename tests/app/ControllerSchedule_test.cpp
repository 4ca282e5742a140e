/*
 * Checks how the controller turns its schedule settings into seconds left, the remaining-time
 * label, the timer's state and at most one log line. It also checks how timer events count down
 * and start cycles, and how the check-now, exit, about and schedule commands act during a cycle or
 * a countdown. Schedules are built as stSystem values by small helpers, assigned to
 * controller->Config and recomputed with ShowRemainingTime(true). Some tests load the schedule
 * from a settings file instead. A table gives each schedule and clock time with its expected count
 * and label, where -1 means manual with the timer off.
 */
#include "ControllerFixture.h"

#include "qorvutils/QorvExcept.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

using apptest::ControllerTest;

// The labels the view shows for a manual schedule, an open dialog and a running cycle.
const std::string kManual = "A kapcsolat felépítés kézi vezérlésű.";
const std::string kEditing = "Szerkesztés van folyamatban...";
const std::string kRunning = "A kapcsolat folyamatban van...";

// Day count unpadded, the other fields two digits. For example, 3599 seconds shows as 0 nap 00 óra
// 59 perc 59 mp.
std::string Countdown(int days, int hours, int minutes, int seconds)
{
    char text[128];
    std::snprintf(text, sizeof text, "A következő kapcsolat %d nap %02d óra %02d perc %02d mp. múlva.", days, hours,
                  minutes, seconds);
    return text;
}

stSystem Manual()
{
    // Default-constructed; the table expects it to give -1 and the manual label.
    return {};
}

stSystem Interval(std::uint16_t d, std::uint16_t h, std::uint16_t m, std::uint16_t s)
{
    stSystem c;
    c.AutoConn = true;
    c.IDay = d;
    c.IHour = h;
    c.IMin = m;
    c.ISec = s;
    return c;
}

// Daily passes monthWeek 1 and Weekly passes 0. The table expects a value of 2 to fall back to
// manual without a log line.
stSystem FixedPoint(std::uint8_t monthWeek, std::int16_t day, std::int16_t h, std::int16_t m, std::int16_t s)
{
    stSystem c;
    c.AutoConn = true;
    c.TimePoint = true;
    c.PMonthWeek = monthWeek;
    c.PDay = day;
    c.PHour = h;
    c.PMin = m;
    c.PSec = s;
    return c;
}

stSystem Daily(std::int16_t h, std::int16_t m, std::int16_t s)
{
    return FixedPoint(1, 0, h, m, s);
}
stSystem Weekly(std::int16_t day, std::int16_t h, std::int16_t m, std::int16_t s)
{
    return FixedPoint(0, day, h, m, s);
}

struct ScheduleCase {
    const char* name;
    stSystem schedule;
    // 2024-03-10 is a Sunday, and Weekly day 7 from Monday 00:00:00 to 23:59:59 gives 6 × 86400 +
    // 86399 = 604799, so day 1 is Monday and day 7 Sunday.
    app::LocalTime now;
    // Interval(2, 3, 4, 5) gives 2·86400 + 3·3600 + 4·60 + 5 = 183845. The largest interval is cut
    // to INT32_MAX = 2147483647 seconds, which is 24855 days 03:14:07.
    std::int32_t secondsLeft;
    std::string label;
    // Set only for fixed points out of range (weekday 0 or 9, hour 24); the table expects those to
    // become manual.
    bool logged;  // the schedule cannot be kept: one log line says why
};

// 2024-03-04 is a Monday.
const ScheduleCase kScheduleCases[] = {
    {"manual", Manual(), {2024, 3, 4, 12, 0, 0}, -1, kManual, false},
    {"manual ignores its interval",
     [] {
         // The interval is set but AutoConn is cleared, so the schedule stays manual.
         auto c = Interval(0, 1, 0, 0);
         c.AutoConn = false;
         return c;
     }(),
     {2024, 3, 4, 12, 0, 0},
     -1,
     kManual,
     false},
    {"interval zero", Interval(0, 0, 0, 0), {2024, 3, 4, 12, 0, 0}, 0, Countdown(0, 0, 0, 0), false},
    {"interval one hour", Interval(0, 1, 0, 0), {2024, 3, 4, 12, 0, 0}, 3600, Countdown(0, 1, 0, 0), false},
    {"interval of every field", Interval(2, 3, 4, 5), {2024, 3, 4, 12, 0, 0}, 183845, Countdown(2, 3, 4, 5), false},
    {"interval too long for the count waits as long as it can",
     Interval(65535, 23, 59, 59),
     {2024, 3, 4, 12, 0, 0},
     INT32_MAX,
     Countdown(24855, 3, 14, 7),
     false},
    {"daily before the point", Daily(10, 0, 0), {2024, 3, 4, 9, 59, 30}, 30, Countdown(0, 0, 0, 30), false},
    {"daily after the point is tomorrow",
     Daily(10, 0, 0),
     {2024, 3, 4, 10, 0, 30},
     86370,
     Countdown(0, 23, 59, 30),
     false},
    {"daily at the exact second", Daily(10, 0, 0), {2024, 3, 4, 10, 0, 0}, 0, Countdown(0, 0, 0, 0), false},
    {"daily across the year's end", Daily(1, 0, 0), {2024, 12, 31, 23, 0, 0}, 7200, Countdown(0, 2, 0, 0), false},
    {"weekly Monday, now Monday after the point",
     Weekly(1, 10, 0, 0),
     {2024, 3, 4, 11, 0, 0},
     601200,
     Countdown(6, 23, 0, 0),
     false},
    {"weekly Monday, now Sunday", Weekly(1, 10, 0, 0), {2024, 3, 10, 10, 0, 0}, 86400, Countdown(1, 0, 0, 0), false},
    {"weekly Monday, now Monday before the point",
     Weekly(1, 10, 0, 0),
     {2024, 3, 4, 9, 0, 0},
     3600,
     Countdown(0, 1, 0, 0),
     false},
    {"weekly Monday at the exact second", Weekly(1, 10, 0, 0), {2024, 3, 4, 10, 0, 0}, 0, Countdown(0, 0, 0, 0), false},
    {"weekly Sunday from Monday midnight",
     Weekly(7, 23, 59, 59),
     {2024, 3, 4, 0, 0, 0},
     604799,
     Countdown(6, 23, 59, 59),
     false},
    {"weekly day 0 is manual", Weekly(0, 10, 0, 0), {2024, 3, 4, 12, 0, 0}, -1, kManual, true},
    {"weekly day 9 is manual", Weekly(9, 10, 0, 0), {2024, 3, 4, 12, 0, 0}, -1, kManual, true},
    {"hour 24 is manual", Daily(24, 0, 0), {2024, 3, 4, 12, 0, 0}, -1, kManual, true},
    {"neither daily nor weekly is manual", FixedPoint(2, 1, 10, 0, 0), {2024, 3, 4, 12, 0, 0}, -1, kManual, false},
};

TEST_F(ControllerTest, ScheduleGivesSecondsLeftLabelAndTimer)
{
    WriteSettings(0);
    auto controller = Make();
    for (const ScheduleCase& c : kScheduleCases) {
        SCOPED_TRACE(c.name);
        // Only what this case adds to the log is compared.
        const std::string logBefore = Log();
        clock.Set(c.now);
        controller->Config = c.schedule;

        controller->ShowRemainingTime(true);

        EXPECT_EQ(controller->GetSecondsLeft(), c.secondsLeft);
        EXPECT_EQ(view.Remaining(), c.label);
        // The timer runs exactly when there is a count, which means every schedule except manual.
        EXPECT_EQ(timer.enabled, c.secondsLeft != -1);
        const std::string logged = Log().substr(logBefore.size());
        if (c.logged)
            EXPECT_NE(logged.find("kézi vezérlésű"), std::string::npos) << logged;
        else
            EXPECT_EQ(logged, "");
        // Going back to manual between cases makes each case start from the same controller state.
        controller->Config = Manual();
        controller->ShowRemainingTime(true);
    }
}

TEST_F(ControllerTest, AScheduleProblemIsLoggedOnceNotAtEveryRecomputation)
{
    // Weekday 8 is out of range, so the schedule is manual. A cycle and a later recomputation must
    // still leave exactly one log line.
    WriteSettings(0, "AutoConn=True\r\nTimeingType=TimePoint\r\nPMonthWeek=Week\r\nPDay=8\r\n");
    auto controller = Make();
    ASSERT_TRUE(RunCycle(*controller));
    controller->ShowRemainingTime(true);

    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("a hét napja 8"), std::string::npos) << log;
    EXPECT_EQ(view.Remaining(), kManual);
}

TEST_F(ControllerTest, CountdownGoesDownOnePerTimerEventAndStartsACycleAtZero)
{
    // IHour=1 gives 3600 seconds, and one timer event brings it to 3599, shown as 0:59:59.
    WriteSettings(0, "AutoConn=True\r\nIHour=1\r\n");
    auto controller = Make();
    EXPECT_EQ(view.Remaining(), Countdown(0, 1, 0, 0));
    controller->timNextConnectTimer();
    EXPECT_EQ(view.Remaining(), Countdown(0, 0, 59, 59));

    controller->Config.IHour = 0;
    controller->Config.ISec = 2;
    // Recomputing with a 2-second interval: the next event gives 1, and the one after reaches 0
    // and starts a cycle.
    controller->ShowRemainingTime(true);
    controller->timNextConnectTimer();
    EXPECT_EQ(view.Remaining(), Countdown(0, 0, 0, 1));
    EXPECT_EQ(workers.cycles, 0);
    controller->timNextConnectTimer();
    EXPECT_EQ(workers.cycles, 1);
    EXPECT_TRUE(controller->IsBusy());
    EXPECT_EQ(view.Remaining(), kRunning);

    // While the cycle runs the timer events change nothing.
    controller->timNextConnectTimer();
    // The event during the cycle neither starts a second cycle nor changes the running label.
    EXPECT_EQ(workers.cycles, 1);
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->IsBusy(); }));
    // The next countdown starts when the cycle has ended.
    EXPECT_EQ(view.Remaining(), Countdown(0, 0, 0, 2));
}

TEST_F(ControllerTest, IntervalZeroStartsACycleAtEveryTimerEventAfterTheLastEnded)
{
    // IHour=0 with nothing else gives interval zero, so each event starts a cycle once the
    // previous one has ended.
    WriteSettings(1, "AutoConn=True\r\nIHour=0\r\n");
    auto controller = Make();
    for (int cycle = 1; cycle <= 3; ++cycle) {
        controller->timNextConnectTimer();
        EXPECT_EQ(workers.cycles, cycle);
        ASSERT_TRUE(ui.RunUntil([&] { return !controller->IsBusy(); }));
        EXPECT_EQ(controller->GetSecondsLeft(), 0);
    }
}

TEST_F(ControllerTest, DailyPointReachedWithinTheCycleIsFollowedByAnotherCycle)
{
    // The daily point is 10:00:00 and the clock sits exactly on it, so the count is 0. The clock
    // does not move during the cycles, so after the first one the count is 0 again and the next
    // event starts another.
    WriteSettings(0, "AutoConn=True\r\nTimeingType=TimePoint\r\nPMonthWeek=Day\r\nPHour=10\r\n");
    clock.Set({2024, 3, 4, 10, 0, 0});
    auto controller = Make();
    EXPECT_EQ(controller->GetSecondsLeft(), 0);
    controller->timNextConnectTimer();
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->IsBusy(); }));
    controller->timNextConnectTimer();
    EXPECT_EQ(workers.cycles, 2);
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->IsBusy(); }));

    clock.Set({2024, 3, 4, 10, 0, 1});
    controller->ShowRemainingTime(true);
    // One second past the point, the next one is tomorrow: 86400 − 1 = 86399.
    EXPECT_EQ(controller->GetSecondsLeft(), 86399);
}

TEST_F(ControllerTest, ManualScheduleStartsOnlyByCommandAndReturnsToManual)
{
    WriteSettings(1);
    auto controller = Make();
    // Under a manual schedule no number of timer events starts a cycle.
    for (int i = 0; i < 5; ++i)
        controller->timNextConnectTimer();
    EXPECT_EQ(workers.cycles, 0);
    EXPECT_EQ(view.Remaining(), kManual);

    ASSERT_TRUE(RunCycle(*controller));
    EXPECT_EQ(workers.cycles, 1);
    EXPECT_EQ(view.Remaining(), kManual);
}

TEST_F(ControllerTest, DialogShowsEditingAndRestartsTheCountdown)
{
    WriteSettings(0, "AutoConn=True\r\nIHour=1\r\n");
    auto controller = Make();
    controller->timNextConnectTimer();
    controller->timNextConnectTimer();
    // Two events taken from 3600.
    ASSERT_EQ(controller->GetSecondsLeft(), 3598);

    std::string shown;
    // The callback stands for the open dialog: the controller is busy and shows the editing label
    // while it runs, and afterwards the countdown restarts from the full interval.
    controller->actAboutExecute([&] {
        shown = view.Remaining();
        EXPECT_TRUE(controller->IsBusy());
        controller->timNextConnectTimer();  // ignored while the dialog is open
        controller->actCheckNowExecute();   // likewise
    });

    EXPECT_EQ(shown, kEditing);
    EXPECT_EQ(workers.cycles, 0);
    EXPECT_FALSE(controller->IsBusy());
    EXPECT_EQ(controller->GetSecondsLeft(), 3600);
    EXPECT_EQ(view.Remaining(), Countdown(0, 1, 0, 0));
}

TEST_F(ControllerTest, CheckNowWhileACycleRunsDoesNothing)
{
    WriteSettings(2);
    // The hung receive worker keeps the cycle running for the rest of the test.
    workers.receive.steps = {apptest::Step::Hang};
    auto controller = Make();
    controller->actCheckNowExecute();
    ASSERT_TRUE(controller->IsBusy());
    EXPECT_EQ(view.Remaining(), kRunning);

    controller->actCheckNowExecute();
    bool closed = false;
    // The exit callback is never called while a cycle runs.
    controller->actExitExecute([&] { closed = true; });
    controller->actAboutExecute([] { ADD_FAILURE() << "dialog opened during a cycle"; });

    EXPECT_EQ(workers.cycles, 1);
    EXPECT_FALSE(closed);
    EXPECT_EQ(view.Remaining(), kRunning);
}

TEST_F(ControllerTest, ScheduleDialogWritesTheScheduleBackEvenWhenCancelled)
{
    WriteSettings(1);
    auto controller = Make();
    // The callback changes Config as the dialog would. The schedule is written to the settings
    // file whatever the callback does.
    controller->actConnAtrExecute([&] {
        EXPECT_EQ(view.Remaining(), kEditing);
        controller->Config.AutoConn = true;
        controller->Config.IHour = 0;
        controller->Config.IMin = 5;
    });
    EXPECT_FALSE(controller->IsBusy());
    EXPECT_EQ(view.Remaining(), Countdown(0, 0, 5, 0));

    IniCoder coder(app::kSettingsKey);
    const stSystem reloaded = app::LoadSettings(coder);
    EXPECT_TRUE(reloaded.AutoConn);
    EXPECT_EQ(reloaded.IMin, 5);
    // The reload still has its one server, so writing the schedule left the server list alone.
    EXPECT_EQ(reloaded.Servers.size(), 1u);
}

TEST_F(ControllerTest, FailedScheduleWriteStillLeavesTheDialogState)
{
    WriteSettings(0);
    auto controller = Make();
    // The settings file is replaced with plain text that is not encoded with the key.
    dir.Write("Vendalorn.ini", "[ConnStart]\r\nnot enciphered\r\n");

    // The write throws QorvFileExcept, but the controller still leaves the editing state and shows
    // the manual label.
    EXPECT_THROW(controller->actConnAtrExecute([] {}), QorvFileExcept);

    EXPECT_FALSE(controller->IsBusy());
    EXPECT_EQ(view.Remaining(), kManual);
}

}  // namespace
