#pragma once

#include "app/SecondTimer.h"
#include "app/UiDispatcher.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace cli {

// The headless front-end's user-interface thread: the thread that calls Run
// becomes it. It runs posted tasks in order and, while the timer is enabled,
// calls the tick handler once a second. It sleeps in poll() on a pipe, so a
// post from a worker or a byte written by a signal handler wakes it at once.
class EventLoop final : public app::UiDispatcher, public app::SecondTimer {
public:
    EventLoop();
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void Post(std::function<void()> task) override;
    void SetEnabled(bool enabled) override;
    void SetTickHandler(std::function<void()> tick) { tick_ = std::move(tick); }

    // Runs tasks and ticks until finished() holds; it is asked before the
    // first wait and after every wake-up. Tasks still queued when Run returns
    // are dropped with the loop.
    void Run(const std::function<bool()>& finished);

    // The pipe's write end: writing a byte wakes Run (async-signal-safe).
    int WakeFd() const { return wakeWrite_; }

private:
    using SteadyClock = std::chrono::steady_clock;

    void Wake() const;
    void WaitForWork();
    void RunPendingTasks();
    void TickIfDue();

    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::mutex queueMutex_;
    std::deque<std::function<void()>> queue_;
    std::function<void()> tick_;
    bool timerEnabled_ = false;
    SteadyClock::time_point nextTick_;
};

}  // namespace cli
