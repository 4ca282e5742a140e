// The Qt UI dispatcher: work handed over from other threads runs on the GUI
// thread, in order; a waiting call returns with its result or its error; and
// what is still queued when the dispatcher goes is dropped.

#include "GuiFixture.h"

#include "gui/QtDispatcher.h"
#include "gui/QtSecondTimer.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using guitest::RunUntil;

TEST(QtDispatcher, PostedTasksRunOnTheGuiThreadInOrder)
{
    gui::QtDispatcher dispatcher;
    std::vector<int> order;  // GUI thread only
    bool allOnGuiThread = true;
    const std::thread::id gui = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            dispatcher.Post([&, i] {
                allOnGuiThread = allOnGuiThread && std::this_thread::get_id() == gui;
                order.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(RunUntil([&] { return order.size() == 100; }));
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], static_cast<int>(i));
    EXPECT_TRUE(allOnGuiThread);
}

TEST(QtDispatcher, RunAndWaitReturnsAfterTheStepAndPassesItsErrorBack)
{
    gui::QtDispatcher dispatcher;
    int value = 0;
    bool ran = false;
    bool failed = false;
    std::atomic<bool> finished = false;
    std::thread worker([&] {
        ran = dispatcher.RunAndWait([&] { value = 42; }, {});
        try {
            dispatcher.RunAndWait([] { throw std::runtime_error("lépés hibája"); }, {});
        } catch (const std::runtime_error& e) {
            failed = std::string(e.what()) == "lépés hibája";
        }
        finished = true;
    });
    const bool returned = RunUntil([&] { return finished.load(); });
    worker.join();
    ASSERT_TRUE(returned);
    EXPECT_TRUE(ran);
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(failed);
}

TEST(QtDispatcher, TasksStillQueuedWhenItGoesAreDropped)
{
    bool ran = false;
    {
        gui::QtDispatcher dispatcher;
        dispatcher.Post([&] { ran = true; });
    }
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}

TEST(QtSecondTimer, TicksWhileEnabledAndNotAfter)
{
    gui::QtSecondTimer timer;
    int ticks = 0;
    timer.SetTickHandler([&] { ++ticks; });
    timer.SetEnabled(true);
    timer.SetEnabled(true);  // already running: no second timer
    EXPECT_TRUE(timer.IsEnabled());
    ASSERT_TRUE(RunUntil([&] { return ticks == 1; }, 3000));
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.IsEnabled());
    QTest::qWait(1200);
    EXPECT_EQ(ticks, 1);
}

}  // namespace
