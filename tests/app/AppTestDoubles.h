#pragma once

// Stand-ins for what a front-end gives the controller: a clock the test sets,
// a UI queue the test thread drains (the test thread plays the UI thread), a
// view that records what it is shown, and a timer switch.

#include "app/Clock.h"
#include "app/MainView.h"
#include "app/SecondTimer.h"
#include "app/UiDispatcher.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

class FakeClock final : public app::Clock {
public:
    app::LocalTime Now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void Set(const app::LocalTime& now)
    {
        std::lock_guard lock(mutex_);
        now_ = now;
    }

private:
    mutable std::mutex mutex_;
    app::LocalTime now_{2024, 3, 4, 12, 0, 0};  // a Monday
};

class QueueDispatcher final : public app::UiDispatcher {
public:
    void Post(std::function<void()> task) override
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        posted_.notify_all();
    }

    // Runs what is queued now, and what those tasks queue; returns how many ran.
    int RunPending()
    {
        int ran = 0;
        while (RunOne(std::chrono::milliseconds(0)))
            ++ran;
        return ran;
    }

    // Runs tasks as they arrive until done() holds; false when it still does
    // not hold after the time limit (a hang the test then reports).
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            RunOne(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Waits until a task is queued, without running it.
    bool WaitForTask(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, limit, [this] { return !queue_.empty(); });
    }

private:
    bool RunOne(std::chrono::milliseconds wait)
    {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_for(lock, wait, [this] { return !queue_.empty(); }))
                return false;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

class RecordingView final : public app::MainView {
public:
    void SetCounter(Counter counter, std::int32_t value) override { counters[counter] = value; }
    // Each bar's states as (maximum, position), the minimum being 0 everywhere.
    void SetProgress(Progress bar, int, int maximum, int position) override
    {
        progress[bar].push_back({maximum, position});
    }
    void StepProgress(Progress bar) override
    {
        auto& states = progress[bar];
        states.push_back(states.empty() ? std::pair{0, 1} : std::pair{states.back().first, states.back().second + 1});
    }
    void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
    void SetRemainingTime(const std::string& text) override { remainingTimes.push_back(text); }
    void CycleEnded(const app::CycleOutcome& outcome) override { outcomes.push_back(outcome); }

    const std::string& Remaining() const
    {
        static const std::string none;
        return remainingTimes.empty() ? none : remainingTimes.back();
    }

    std::map<Counter, std::int32_t> counters;
    std::map<Progress, std::vector<std::pair<int, int>>> progress;
    std::vector<std::string> statusTexts;
    std::vector<std::string> remainingTimes;
    std::vector<app::CycleOutcome> outcomes;
};

class FakeTimer final : public app::SecondTimer {
public:
    void SetEnabled(bool on) override { enabled = on; }
    bool enabled = false;
};

}  // namespace apptest
