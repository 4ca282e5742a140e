/*
 * Tests cli::EventLoop: tasks posted from another thread run on the thread that calls Run, in
 * posting order, and the tick handler fires only while enabled. Each Run is given a predicate and
 * the test goes on once it holds, so each test stops after a known amount of work.
 */
#include "cli/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

namespace {

TEST(RunEventLoop, TasksPostedFromOtherThreadsRunOnTheLoopInOrder)
{
    cli::EventLoop loop;
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> ran;
    // Written only inside posted tasks, which the test expects to run on loopThread, and read only
    // after poster has been joined.
    bool allOnLoop = true;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.Post([&, i] {
                ran.push_back(i);
                allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
            });
    });
    loop.Run([&] { return ran.size() == 100; });
    poster.join();

    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ran, expected);
    EXPECT_TRUE(allOnLoop);
}

TEST(RunEventLoop, TicksOnlyWhileTheTimerIsEnabled)
{
    cli::EventLoop loop;
    int ticks = 0;
    loop.SetTickHandler([&] {
        if (++ticks == 2)
            loop.SetEnabled(false);
    });
    loop.SetEnabled(true);
    loop.Run([&] { return ticks == 2; });

    // Disabled: the loop sleeps until work comes, and no tick comes with it.
    std::atomic<bool> posted = false;
    std::thread poster([&] { loop.Post([&] { posted = true; }); });
    loop.Run([&] { return posted.load(); });
    poster.join();
    EXPECT_EQ(ticks, 2);
}

}  // namespace
