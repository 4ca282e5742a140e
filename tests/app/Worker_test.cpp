#include "app/Worker.h"

#include "AppTestDoubles.h"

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
        std::lock_guard lock(mutex);
        logged.push_back(e.what());
    }
    void ServerDone(bool receiver) override { reports.push_back(receiver); }

    QueueDispatcher ui;
    RecordingView view;
    app::PopCounters counters;
    std::mutex mutex;
    std::vector<std::string> logged;
    std::vector<bool> reports;  // UI thread only
};

class LambdaWorker final : public app::Worker {
public:
    LambdaWorker(app::WorkerHost& host, std::function<void(LambdaWorker&)> body)
        : Worker(host, true), body_(std::move(body))
    {
    }
    using Worker::ReportServerDone;
    using Worker::ServerDone;
    using Worker::StopRequested;
    using Worker::Synchronize;
    using Worker::WaitForRelease;

private:
    void Execute() override { body_(*this); }
    std::function<void(LambdaWorker&)> body_;
};

struct Ended {
    bool value = false;
    std::function<void()> Handler() { return [this] { value = true; }; }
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

    ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
    EXPECT_EQ(host.logged, std::vector<std::string>{"váratlan hiba"});
}

TEST(Worker, ReleaseGivenBeforeTheWaitIsKept)
{
    TestHost host;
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

    ASSERT_TRUE(host.ui.RunUntil([&] { return !host.reports.empty(); }));
    reported.acquire();
    worker.Release();
    released.release();

    ASSERT_TRUE(host.ui.RunUntil([&] { return ended.value; }));
    EXPECT_EQ(host.reports, std::vector<bool>{true});
}

TEST(Worker, StopWakesAWorkerWaitingAtTheMeeting)
{
    TestHost host;
    Ended ended;
    std::atomic<bool> sawStop = false;
    LambdaWorker worker(host, [&](LambdaWorker& w) {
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
        if (w.Synchronize([&] { stepRan = true; }))
            return;
        w.ServerDone();  // returns at once after a stop
    });
    worker->SetOnTerminate(ended.Handler());
    worker->Start();
    ASSERT_TRUE(host.ui.WaitForTask());

    worker->StopAndJoin();
    worker.reset();
    host.ui.RunPending();
    EXPECT_FALSE(stepRan);
    EXPECT_FALSE(ended.value);
    EXPECT_TRUE(host.reports.empty());
}

}  // namespace
