/*
 * Tests the Worker base class through LambdaWorker, which runs a test-supplied body as Execute and
 * exposes the protected helpers. TestHost stands in for the application: its QueueDispatcher is
 * the UI thread, which the test thread pumps with RunUntil, and it records status texts, logged
 * exceptions and server-done reports. Each test starts a worker and pumps until the terminate
 * handler sets Ended. It then checks the order of UI steps, exception logging, the
 * release-and-stop meeting between worker and UI, error reporting by family, the TLS choice and
 * stop hooks.
 */
#include "app/Worker.h"

#include "AppTestDoubles.h"

#include "platform/PlatformError.h"
#include "qorvutils/QorvExcept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <stdexcept>

namespace {

using apptest::QueueDispatcher;
using apptest::RecordingView;

// A host that records what workers report and leaves the meeting to the test.
class TestHost final : public app::WorkerHost {
public:
    app::UiDispatcher& Dispatcher() override { return ui; }
    app::MainView& View() override { return view; }
    app::PopCounters& Counters() override { return counters; }
    void OnException(const std::exception& e) override
    {
        // Guarded by a lock because logged, unlike reports, is not kept to the UI thread and may
        // be filled from the worker thread.
        std::lock_guard lock(mutex);
        logged.push_back(e.what());
    }
    void Count(app::Tally) override {}
    // Records the receiver flag of each report. The tests wait for this vector to become non-empty
    // to know that the worker has reached its meeting point.
    void ServerDone(bool receiver) override { reports.push_back(receiver); }

    QueueDispatcher ui;
    RecordingView view;
    app::PopCounters counters;
    std::mutex mutex;
    std::vector<std::string> logged;
    std::vector<bool> reports;  // UI thread only
};

// The using declarations lift Worker's protected helpers to public, so test bodies can call them
// through the LambdaWorker reference they receive.
class LambdaWorker final : public app::Worker {
public:
    LambdaWorker(app::WorkerHost& host, std::function<void(LambdaWorker&)> body)
        : Worker(host, true), body_(std::move(body))
    {
    }
    using Worker::ChooseTls;
    using Worker::OnStop;
    using Worker::Reported;
    using Worker::ReportServerDone;
    using Worker::ServerDone;
    using Worker::StopRequested;
    using Worker::Synchronize;
    using Worker::WaitForRelease;

private:
    void Execute() override { body_(*this); }
    std::function<void(LambdaWorker&)> body_;
};

// A plain bool, read by RunUntil on the test thread, which pumps the queue the end handler is
// expected to come through.
struct Ended {
    bool value = false;
    std::function<void()> Handler()
    {
        return [this] { value = true; };
    }
};

TEST(Worker, StepsRunOnTheUiThreadAndTheEndHandlerComesLast)
{
    TestHost host;
    std::vector<std::string> order;
    Ended ended;
    LambdaWorker worker(host, [&](LambdaWorker& w) {
        w.Synchronize([&] {
            order.push_back("step");
            host.view.SetStatusText("from the worker");
        });
    });
    worker.SetOnTerminate([&] {
        order.push_back("end");
        ended.value = true;
    });
    worker.Start();

    // Pumping stops once the end handler has run. By then the step must already be recorded ahead
    // of it, which shows that both ran on this thread in that order.
    ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
    EXPECT_EQ(order, (std::vector<std::string>{"step", "end"}));
    EXPECT_EQ(host.view.statusTexts, std::vector<std::string>{"from the worker"});
}

TEST(Worker, ExceptionOutOfTheBodyIsLoggedAndStillEndsTheWorker)
{
    TestHost host;
    Ended ended;
    LambdaWorker worker(host, [](LambdaWorker&) { throw std::runtime_error("váratlan hiba"); });
    worker.SetOnTerminate(ended.Handler());
    worker.Start();

    // The end handler still runs after the body throws, so pumping finishes instead of timing out,
    // and the exception text reaches the log unaltered.
    ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
    EXPECT_EQ(host.logged, std::vector<std::string>{"váratlan hiba"});
}

TEST(Worker, ReleaseGivenBeforeTheWaitIsKept)
{
    TestHost host;
    // reported tells the test that the report went out. released holds the worker back until
    // Release has already been called, so the release comes before WaitForRelease.
    std::binary_semaphore reported(0), released(0);
    Ended ended;
    LambdaWorker worker(host, [&](LambdaWorker& w) {
        w.ReportServerDone();
        reported.release();
        released.acquire();  // the release has been given; only now start to wait
        w.WaitForRelease();
    });
    worker.SetOnTerminate(ended.Handler());
    worker.Start();

    // The order matters: first the UI-side report is seen, then the worker's signal arrives, then
    // Release is called, and only then may the worker start waiting. A lost release would leave
    // the worker blocked and ended would never be set.
    ASSERT_TRUE(host.ui.RunUntil([&] { return !host.reports.empty(); }));
    reported.acquire();
    worker.Release();
    released.release();

    ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
    // The single report carries true as its receiver flag.
    EXPECT_EQ(host.reports, std::vector<bool>{true});
}

TEST(Worker, StopWakesAWorkerWaitingAtTheMeeting)
{
    TestHost host;
    Ended ended;
    std::atomic<bool> sawStop = false;
    LambdaWorker worker(host, [&](LambdaWorker& w) {
        // ServerDone reports and then waits at the meeting. No Release is given here, so only
        // RequestStop can wake it, and StopRequested then reads true.
        w.ServerDone();
        sawStop = w.StopRequested();
    });
    worker.SetOnTerminate(ended.Handler());
    worker.Start();
    ASSERT_TRUE(host.ui.RunUntil([&] { return !host.reports.empty(); }));

    worker.RequestStop();
    ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
    EXPECT_TRUE(sawStop);
}

TEST(Worker, StoppedAndDestroyedWorkerRunsNoStepAndDropsItsEndNotice)
{
    TestHost host;
    Ended ended;
    std::atomic<bool> stepRan = false;
    auto worker = std::make_unique<LambdaWorker>(host, [&](LambdaWorker& w) {
        // A true result from Synchronize means the step did not run. Either way, no step or report
        // may reach the UI once the worker is gone.
        if (w.Synchronize([&] { stepRan = true; }))
            return;
        w.ServerDone();  // returns at once after a stop
    });
    worker->SetOnTerminate(ended.Handler());
    worker->Start();
    // Waits until the step is queued but not yet run, so the stop lands while the step is pending.
    ASSERT_TRUE(host.ui.WaitForTask());

    // The worker is stopped, joined and destroyed before the queue is pumped. RunPending then
    // meets its queued step and end notice and must run neither against the freed worker.
    worker->StopAndJoin();
    worker.reset();
    host.ui.RunPending();
    EXPECT_FALSE(stepRan);
    EXPECT_FALSE(ended.value);
    EXPECT_TRUE(host.reports.empty());
}

TEST(Worker, ReportedTurnsEachErrorFamilyIntoItsLines)
{
    // A platform error: status line and log. A foundation-library error: the
    // log only, as the object line naming what objectOf gives. Success: true.
    TestHost host;
    Ended ended;
    std::vector<bool> results;
    std::vector<std::string> objectsAsked;
    LambdaWorker worker(host, [&](LambdaWorker& w) {
        // Gives the first argument of a foundation-library error and records each call, so the
        // test can tell which errors asked for an object.
        const auto objectOf = [&](const QorvExceptBase& e) {
            objectsAsked.push_back(app::FirstArgument(e));
            return app::FirstArgument(e);
        };
        // A platform SocketError: its text goes to the status line and the log, and objectOf is
        // not called.
        results.push_back(w.Reported([] { throw platform::SocketError("Socket error: refused", 111); }, objectOf));
        results.push_back(w.Reported(
            [] {
                // Code 709 with the arguments "/srv/in" and "cause". Its log line names "/srv/in",
                // the first argument, as the object.
                throw QorvFileExcept(709, QorvErrPos("test", "test"),
                                     StrVector() << "/srv/in"
                                                 << "cause");
            },
            objectOf));
        // A bare QorvExceptBase has no arguments, so objectOf gives an empty object.
        results.push_back(w.Reported([] { throw QorvExceptBase(1); }, objectOf));
        // A body that throws nothing makes Reported return true and log nothing.
        results.push_back(w.Reported([] {}, objectOf));
    });
    worker.SetOnTerminate(ended.Handler());
    worker.Start();

    ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
    EXPECT_EQ(results, (std::vector<bool>{false, false, false, true}));
    // Only the two foundation-library errors asked for their object, in the order they were
    // thrown.
    EXPECT_EQ(objectsAsked, (std::vector<std::string>{"/srv/in", ""}));
    EXPECT_EQ(host.view.statusTexts, std::vector<std::string>{"Socket error: refused"});
    ASSERT_EQ(host.logged.size(), 3u);
    EXPECT_EQ(host.logged[0], "Socket error: refused");
    EXPECT_EQ(host.logged[1], "Objektum: /srv/in; Műveleti hiba: A %1 könyvtár nem hozható létre!");
    // For the code-1 error only the prefix is checked, up to the colon and space after the error
    // label; its message text is not pinned.
    EXPECT_EQ(host.logged[2].rfind("Objektum: ; Műveleti hiba: ", 0), 0u) << host.logged[2];
}

TEST(Worker, TlsChoiceRefusesAnUnknownModeAndWarnsOfUncheckedCertificates)
{
    // mode holds nullopt for the "unknown word" case; ChooseTls must then throw a platform::Error
    // naming the key and the server.
    struct Case {
        const char* name;
        std::optional<platform::TlsMode> mode;
        bool skipVerify;
        bool refused;
        bool warned;
    };
    for (const Case& c : {Case{"plain", platform::TlsMode::None, true, false, false},
                          Case{"checked", platform::TlsMode::Implicit, false, false, false},
                          Case{"unchecked", platform::TlsMode::StartTls, true, false, true},
                          Case{"unknown word", std::nullopt, false, true, false}}) {
        SCOPED_TRACE(c.name);
        TestHost host;
        Ended ended;
        stServer S;
        S.Server = "mail.example.test";
        S.TLSSkipVerify = c.skipVerify;
        bool refused = false;
        platform::TlsSettings chosen;
        LambdaWorker worker(host, [&](LambdaWorker& w) {
            try {
                // The key name and port passed here feed the error and warning texts; the port
                // appears in the warning as mail.example.test:587.
                chosen = w.ChooseTls(S, c.mode, "SendTLS", 587);
            } catch (const platform::Error& e) {
                refused = std::string(e.what()).find("SendTLS of mail.example.test") != std::string::npos;
            }
        });
        worker.SetOnTerminate(ended.Handler());
        worker.Start();

        ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
        EXPECT_EQ(refused, c.refused);
        if (!c.refused) {
            EXPECT_EQ(chosen.Mode, *c.mode);
            // Verification is on exactly when TLSSkipVerify is off.
            EXPECT_EQ(chosen.Verify, !c.skipVerify);
        }
        // Only StartTls with skipVerify set warns. The plain mode with skipVerify set logs
        // nothing.
        EXPECT_EQ(host.logged.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(host.logged[0],
                      "TLS warning: the certificate of mail.example.test:587 is not checked "
                      "(TLSSkipVerify); the connection can be intercepted");
        }
    }
}

TEST(Worker, StopHookRunsOnStopOnlyWhileItLives)
{
    TestHost host;
    std::atomic<int> kept = 0, dropped = 0;
    std::binary_semaphore hooked(0);
    Ended ended;
    LambdaWorker worker(host, [&](LambdaWorker& w) {
        // The handle returned by OnStop is reset at once, which drops the hook, so it must not run
        // at stop.
        w.OnStop([&] { ++dropped; }).reset();
        // hook is held until the body returns, so it is still registered when RequestStop arrives
        // during ServerDone.
        const auto hook = w.OnStop([&] { ++kept; });
        hooked.release();
        w.ServerDone();  // waits until stopped
    });
    worker.SetOnTerminate(ended.Handler());
    worker.Start();
    // Waits until both hooks are set up, so the stop cannot arrive before registration.
    hooked.acquire();

    worker.RequestStop();
    ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
}

}  // namespace
