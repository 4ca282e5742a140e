/*
 * Tests that RunAndWait, called from a worker thread, queues its task for the UI thread and blocks
 * until the task has run there. It also checks that the task's exception comes back to the waiter,
 * and that a stop requested before the UI thread reaches the task makes RunAndWait return false
 * without running it. The test thread plays the UI thread by pumping the QueueDispatcher.
 */
#include "app/UiDispatcher.h"

#include "AppTestDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using apptest::QueueDispatcher;

TEST(UiDispatcher, RunAndWaitRunsTheTaskOnTheUiThreadAndWaitsForIt)
{
    QueueDispatcher ui;
    // The test's own thread is the UI thread because it is the one that pumps the queue below.
    const auto uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::stop_source stop;
    auto worker = std::async(std::launch::async, [&] {
        return ui.RunAndWait([&] { ranOn = std::this_thread::get_id(); }, stop.get_token());
    });

    // RunUntil pumps queued tasks on this thread until the worker's future is ready. The task can
    // only run here, so without this pumping the worker would stay blocked.
    ASSERT_TRUE(ui.RunUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(worker.get());
    EXPECT_EQ(ranOn, uiThread);
}

TEST(UiDispatcher, ExceptionOfTheTaskReachesTheWaitingThread)
{
    QueueDispatcher ui;
    std::stop_source stop;
    auto worker = std::async(std::launch::async, [&] {
        return ui.RunAndWait([] { throw std::runtime_error("in the step"); }, stop.get_token());
    });
    ASSERT_TRUE(ui.RunUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_THROW(worker.get(), std::runtime_error);
}

TEST(UiDispatcher, StopBeforeTheUiThreadRunsTheTaskAbandonsIt)
{
    QueueDispatcher ui;
    std::stop_source stop;
    std::atomic<bool> ran = false;
    auto worker = std::async(std::launch::async, [&] { return ui.RunAndWait([&] { ran = true; }, stop.get_token()); });
    // WaitForTask returns once the call is queued, so the stop below lands after queuing but
    // before any pumping.
    ASSERT_TRUE(ui.WaitForTask());

    stop.request_stop();
    EXPECT_FALSE(worker.get());
    // The queued call outlives the waiter and does nothing when it comes up.
    EXPECT_EQ(ui.RunPending(), 1);
    EXPECT_FALSE(ran);
}

}  // namespace
