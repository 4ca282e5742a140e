/*
 * Exercises a controller's mail cycle with scripted receive and send workers. The tests check that
 * the two sides meet after each server, that each side walks its own copy of the servers, and what
 * failures, abandonment, escaping exceptions and shutdown do to a run. Each test writes a settings
 * file with N servers, makes a controller, sets each side's script and per-server pause, then runs
 * a cycle on the UI thread until the controller is no longer busy. Results come from the workers'
 * shared journal, the recording view, the log file in the working folder and the controller's
 * last-cycle status.
 */
#include "ControllerFixture.h"

#include <algorithm>
#include <chrono>

namespace {

using apptest::ControllerTest;
using apptest::Script;
using apptest::Step;
using namespace std::chrono_literals;

// Gives the position of the first exact match, or -1 when absent. Because -1 is below every index,
// a missing "begin" event fails the later EXPECT_GT.
std::ptrdiff_t IndexOf(const std::vector<std::string>& events, const std::string& event)
{
    const auto found = std::find(events.begin(), events.end(), event);
    return found == events.end() ? -1 : found - events.begin();
}

// Neither side begins server i+1 before both have finished server i.
void ExpectLockstep(const std::vector<std::string>& events, int servers)
{
    // Starts at 1 because server 0 has no earlier meeting. With 3 servers it checks that both
    // "begin 1" events follow the later of the two "finish 0" events, then does the same for
    // server 2.
    for (int i = 1; i < servers; ++i) {
        // The later of the two finish events marks the meeting. Taking the max means a side that
        // begins right after only its own finish still fails the check.
        const auto bothFinished = std::max(IndexOf(events, "R finish " + std::to_string(i - 1)),
                                           IndexOf(events, "S finish " + std::to_string(i - 1)));
        for (const char* side : {"R", "S"}) {
            const auto begin = IndexOf(events, std::string(side) + " begin " + std::to_string(i));
            EXPECT_GT(begin, bothFinished) << side << " began server " << i << " too early";
        }
    }
}

struct Interleaving {
    std::chrono::microseconds receivePause;
    std::chrono::microseconds sendPause;
};

TEST_F(ControllerTest, WorkersMeetAfterEveryServer)
{
    WriteSettings(3);
    auto controller = Make();
    // Four pause pairs: none, receive slower, send slower, and both slow by different amounts.
    // Each pair changes which side reaches the meeting first.
    const Interleaving interleavings[] = {{0us, 0us}, {3ms, 0us}, {0us, 3ms}, {1ms, 2ms}};
    for (const auto& [receivePause, sendPause] : interleavings) {
        workers.receive.pause = receivePause;
        workers.send.pause = sendPause;
        // The journal lives as long as the factory and so spans every cycle. Its size before the
        // run is used to keep only this cycle's events.
        const auto before = workers.journal.Events().size();

        ASSERT_TRUE(RunCycle(*controller));

        const auto all = workers.journal.Events();
        const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ExpectLockstep(events, 3);
        EXPECT_GE(IndexOf(events, "R end"), 0);
        EXPECT_GE(IndexOf(events, "S end"), 0);
    }
    // With all-Finish scripts nothing is logged. Log gives an empty string both when the file is
    // empty and when it does not exist.
    EXPECT_EQ(Log(), "");
}

TEST_F(ControllerTest, EachWorkerWorksOnItsOwnCopyOfTheServers)
{
    WriteSettings(2);
    auto controller = Make();
    // Both sides report an error at server 0, then meet and go on to server 1.
    workers.receive.steps = {Step::Fail, Step::Fail};
    controller->actCheckNowExecute();
    controller->Config.Servers.clear();  // the running cycle keeps its copy
    ASSERT_TRUE(ui.RunUntil([&] { return !controller->IsBusy(); }));
    // Seeing "finish 1" from both sides shows that each worker still walked two servers after the
    // controller's own list was emptied.
    EXPECT_TRUE(workers.journal.Contains("R finish 1"));
    EXPECT_TRUE(workers.journal.Contains("S finish 1"));
}

// The receive worker gives up the cycle at server 1, once before the send
// worker reaches the meeting (the controller then already knows it has ended)
// and once after the send worker waits there (its end releases the wait).
TEST_F(ControllerTest, ReceiveWorkerAbandoningTheCycleLetsTheSendWorkerRunToItsEnd)
{
    WriteSettings(3);
    auto controller = Make();
    // The receive side finishes server 0 and abandons at server 1. The send side has no steps, so
    // it finishes all three servers.
    workers.receive.steps = {Step::Finish, Step::Abandon};
    // With {0us, 20ms} the receive side abandons before the send side arrives. With {20ms, 0us}
    // the send side is already waiting at the meeting after server 1.
    const Interleaving interleavings[] = {{0us, 20ms}, {20ms, 0us}};
    for (const auto& [receivePause, sendPause] : interleavings) {
        workers.receive.pause = receivePause;
        workers.send.pause = sendPause;
        const auto before = workers.journal.Events().size();

        // RunUntil returning false means the controller never stopped being busy.
        ASSERT_TRUE(RunCycle(*controller)) << "the send worker was left waiting";

        const auto all = workers.journal.Events();
        const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_GE(IndexOf(events, "R abandon 1"), 0);
        // The receive side never begins server 2, yet the send side still finishes it alone.
        EXPECT_EQ(IndexOf(events, "R begin 2"), -1);
        EXPECT_GE(IndexOf(events, "S finish 2"), 0);
        EXPECT_GE(IndexOf(events, "S end"), 0);
    }
}

TEST_F(ControllerTest, ExceptionEscapingAWorkerIsLoggedAndTheOtherRunsOn)
{
    WriteSettings(2);
    auto controller = Make();
    // The send side throws at server 0. The receive side's script is empty, so it runs to its end.
    workers.send.steps = {Step::Throw};

    ASSERT_TRUE(RunCycle(*controller));

    EXPECT_TRUE(workers.journal.Contains("R end"));
    // The search starts at the "]" that closes the timestamp, so it matches whatever time the
    // clock gives.
    EXPECT_NE(Log().find("]   S kivétel mail1.example\r\n"), std::string::npos) << Log();
}

TEST_F(ControllerTest, WorkerErrorsReachTheStatusLineAndTheLog)
{
    WriteSettings(2);
    // A fixed clock makes the log lines comparable whole: {2024, 3, 5, 7, 15, 2} appears as
    // "[2024.03.05 - 07.15.02]".
    clock.Set({2024, 3, 5, 7, 15, 2});
    auto controller = Make();
    // Receive fails at server 0 (mail1), send at server 1 (mail2). Each error shows in the status
    // line and in the log, stamped with that time and ending in CR LF.
    workers.receive.steps = {Step::Fail, Step::Finish};
    workers.send.steps = {Step::Finish, Step::Fail};

    ASSERT_TRUE(RunCycle(*controller));

    EXPECT_EQ(view.statusTexts, (std::vector<std::string>{"R hiba mail1.example", "S hiba mail2.example"}));
    EXPECT_EQ(Log(),
              "[2024.03.05 - 07.15.02]   R hiba mail1.example\r\n"
              "[2024.03.05 - 07.15.02]   S hiba mail2.example\r\n");
}

// One row of the parameter table; errors holds one entry per server, with an empty string meaning
// no error.
struct OutcomeCase {
    const char* name;
    std::vector<Step> receive;
    std::vector<Step> send;
    std::vector<std::string> errors;  // per server, as the outcome gives them
};

class CycleOutcomeTest : public ControllerTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Errors are charged to the server the workers were on, also when one side
// has given up the cycle and the other goes on alone; the sides are run once
// each ahead of the other.
TEST_P(CycleOutcomeTest, TellsWhenTheCycleEndedAndWhichServersFailed)
{
    const OutcomeCase& c = GetParam();
    WriteSettings(3);
    auto controller = Make();
    workers.receive.steps = c.receive;
    workers.send.steps = c.send;
    // Each case runs twice, first with the send side 5 ms slower and then with the receive side
    // slower.
    const Interleaving interleavings[] = {{0us, 5ms}, {5ms, 0us}};
    for (const auto& [receivePause, sendPause] : interleavings) {
        workers.receive.pause = receivePause;
        workers.send.pause = sendPause;
        // The clock's second is 3 on the first run and 4 on the second. Checking End.Second shows
        // that the outcome was stamped by this run's clock.
        clock.Set({2026, 12, 13, 1, 2, sendPause.count() ? 3 : 4});
        // The view keeps every outcome it is given, so it is cleared to make the size check count
        // this cycle alone.
        view.outcomes.clear();

        ASSERT_TRUE(RunCycle(*controller));

        ASSERT_EQ(view.outcomes.size(), 1u);
        const app::CycleOutcome& outcome = view.outcomes[0];
        EXPECT_EQ(outcome.End.Second, sendPause.count() ? 3 : 4);
        std::vector<std::string> names, errors;
        for (const auto& server : outcome.Servers) {
            names.push_back(server.Name);
            errors.push_back(server.Error);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"mail1.example", "mail2.example", "mail3.example"}));
        EXPECT_EQ(errors, c.errors);
        // FailedServers must equal the number of non-empty error texts. For
        // "EachSideFailsOnOneServer" that is 2.
        EXPECT_EQ(outcome.FailedServers(),
                  std::count_if(c.errors.begin(), c.errors.end(), [](const std::string& e) { return !e.empty(); }));
    }
}

// In "TheReceiveSideGoesOnAlone" the send side abandons at server 0 and the receive side then
// fails at server 1, so only mail2 carries an error. The final lambda names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(Cycles, CycleOutcomeTest,
                         ::testing::Values(OutcomeCase{"AllWell", {}, {}, {"", "", ""}},
                                           OutcomeCase{"EachSideFailsOnOneServer",
                                                       {Step::Fail},
                                                       {Step::Finish, Step::Finish, Step::Fail},
                                                       {"R hiba mail1.example", "", "S hiba mail3.example"}},
                                           OutcomeCase{"TheSendSideGoesOnAlone",
                                                       {Step::Finish, Step::Abandon},
                                                       {Step::Finish, Step::Finish, Step::Fail},
                                                       {"", "", "S hiba mail3.example"}},
                                           OutcomeCase{"TheReceiveSideGoesOnAlone",
                                                       {Step::Finish, Step::Fail},
                                                       {Step::Abandon},
                                                       {"", "R hiba mail2.example", ""}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ControllerTest, ShutDownDuringACycleStopsAndJoinsBothWorkers)
{
    WriteSettings(2);
    // Hang blocks on the worker's stop token, so the receive side stays on server 0 until a stop
    // is requested.
    workers.receive.steps = {Step::Hang};  // a server that never answers
    auto controller = Make();
    controller->actCheckNowExecute();
    // The send worker finishes server 0 and waits at the meeting.
    ASSERT_TRUE(ui.RunUntil([&] { return workers.journal.Contains("S finish 0"); }));

    // Destroying the controller must stop and join both workers. By the time reset returns, the
    // hung worker has already journaled "R stopped 0" and the waiting send worker has not begun
    // server 1.
    controller.reset();

    EXPECT_TRUE(workers.journal.Contains("R stopped 0"));
    EXPECT_FALSE(workers.journal.Contains("S begin 1"));
    // Nothing the workers left queued runs against the destroyed controller.
    ui.RunPending();
}

TEST_F(ControllerTest, MissingOutBoxFolderIsLoggedWithItsServerWhenACycleStarts)
{
    // Built by hand so that a second [Server2] section can give that server one outbox whose
    // folder does not exist.
    std::string text = "[System]\r\nServerCount=2\r\n";
    for (const char* s : {"1", "2"})
        text += std::string("[Server") + s + "]\r\nServer=mail" + s +
                ".example\r\nLogin=u\r\nPassword=p\r\n"
                "SenderAddr=u@example\r\nForeignDirRoot=\r\n";
    text +=
        "[Server2]\r\nOutBoxCount=1\r\n[OutBox_2_1]\r\nDir=missing-outbox\r\nTargetExt=csv\r\n"
        "TargetSrcIniKey=\r\nTarget=x\r\nSubjectExt=\r\nSubjectSrcIniKey=\r\nSubject=\r\nSubjectSep=\r\n"
        "SubjectPrefix=\r\nSubjectIniKey=\r\nBodyExt=\r\nBodySrcIniKey=\r\nBody=\r\nBodySep=\r\n"
        "BodyPrefix=\r\nBodyIniKey=\r\nOkMoveDirRoot=\r\nErrMoveDirRoot=\r\n";
    // The text is encoded with the settings key and written with a NUL byte appended.
    dir.Write("Vendalorn.ini", IniCoder(app::kSettingsKey).Encode(text) + '\0');
    auto controller = Make();
    std::vector<std::string> heard;
    // The listener gets each log line. Unlike the log file's line, its line starts with "Server2
    // (mail2.example): ".
    controller->SetLogListener([&](const std::string& line) { heard.push_back(line); });

    ASSERT_TRUE(RunCycle(*controller));

    EXPECT_NE(Log().find("]   OutBox_2_1: a kimenő mappa nem olvasható: missing-outbox (No such file or directory)"),
              std::string::npos)
        << Log();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind("Server2 (mail2.example): OutBox_2_1: ", 0), 0u) << heard[0];
    // The unreadable outbox counts as one error on the second server (index 1), so the cycle's
    // result is "errors".
    EXPECT_EQ(controller->LastCycle().result, "errors");
    EXPECT_EQ(controller->LastCycle().servers.at(1).errors, 1);
}

TEST_F(ControllerTest, EachServerGetsTheCountersItsSidesGaveAndItsErrors)
{
    WriteSettings(3);
    auto controller = Make();
    // A Count step at server i gives i + 1, so server 0 gives 1 and server 2 gives 3. Server 1
    // fails on the receive side.
    workers.receive.steps = {Step::Count, Step::Fail, Step::Count};
    workers.send.steps = {Step::Count, Step::Finish, Step::Count};
    // Twice: the second cycle's workers start their counters from nothing again.
    for (int cycle = 0; cycle < 2; ++cycle) {
        // Running twice shows that the second cycle's counters start from zero again instead of
        // adding to the first cycle's.
        ASSERT_TRUE(RunCycle(*controller));

        const app::CycleStatus& status = controller->LastCycle();
        EXPECT_EQ(status.result, "errors");
        // The mail3 row holds 3 wherever Count gave i + 1 = 3 and 1 for the single foreign message
        // and the single failed file. The mail2 row has zero counts, one error and the receive
        // side's text.
        EXPECT_EQ(status.servers,
                  (std::vector<app::ServerStatus>{{"mail1.example", 1, 1, 1, 1, 1, 1, 1, 0, ""},
                                                  {"mail2.example", 0, 0, 0, 0, 0, 0, 0, 1, "R hiba mail2.example"},
                                                  {"mail3.example", 3, 3, 3, 1, 3, 3, 1, 0, ""}}));
        // The server is named by its 1-based position and host, followed by its error.
        EXPECT_EQ(status.lastError, "Server2 (mail2.example): R hiba mail2.example");
        // The status file in the working folder must read back equal to the controller's
        // last-cycle status.
        EXPECT_EQ(app::ReadStatusFile("."), status);
    }
}

}  // namespace
