/*
 * Implements EventLoop. Any thread can queue a task under the mutex, and a byte written to the
 * pipe wakes the poll in Run. Each round then empties the queue and fires the one-second tick if
 * it is due.
 */
#include "cli/EventLoop.h"

#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace cli {

EventLoop::EventLoop()
{
    int fds[2];
    // Both pipe ends are non-blocking, so Wake never stalls on a full pipe and the draining read
    // stops once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw platform::Error(std::string("Cannot create the event loop's pipe: ") + std::strerror(errno));
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
}

EventLoop::~EventLoop()
{
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void EventLoop::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(task));
    }
    Wake();
}

void EventLoop::SetEnabled(bool enabled)
{
    // Enabling a stopped timer puts the first tick one second out; enabling it again while it runs
    // keeps the schedule.
    if (enabled && !timerEnabled_)
        nextTick_ = SteadyClock::now() + std::chrono::seconds(1);
    timerEnabled_ = enabled;
}

void EventLoop::Wake() const
{
    const char byte = 0;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &byte, 1);
}

void EventLoop::Run(const std::function<bool()>& finished)
{
    while (!finished()) {
        WaitForWork();
        RunPendingTasks();
        TickIfDue();
    }
}

void EventLoop::WaitForWork()
{
    {
        std::lock_guard lock(queueMutex_);
        // Queued work skips the wait, so a task posted before its pipe byte is read is not
        // delayed.
        if (!queue_.empty())
            return;
    }
    int timeout = -1;
    if (timerEnabled_ && tick_) {
        // The wait is rounded up so poll does not wake just before the tick and spin: 1.2 ms left
        // waits 2 ms, and an overdue tick waits 0. Without a timer or a handler, the wait has no
        // limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextTick_ - SteadyClock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    pollfd wake{wakeRead_, POLLIN, 0};
    if (::poll(&wake, 1, timeout) > 0) {
        char drain[64];
        // Every pending byte is drained, so several wake-ups count as one and the next poll sleeps
        // again.
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
    }
}

void EventLoop::RunPendingTasks()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty())
                return;
            // Each task runs outside the lock, so it can call Post without deadlock; tasks it
            // posts run in the same pass.
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void EventLoop::TickIfDue()
{
    if (!timerEnabled_ || !tick_)
        return;
    const auto now = SteadyClock::now();
    if (now < nextTick_)
        return;
    // Like a window-system timer, a late loop gets one event, not a burst.
    nextTick_ += std::chrono::seconds(1);
    // With the tick due at 10.0 s, a loop reaching it at 10.3 s sets the next tick to 11.0 s. At
    // 12.5 s, 11.0 s is already past, so the next becomes 13.5 s.
    if (nextTick_ <= now)
        nextTick_ = now + std::chrono::seconds(1);
    tick_();
}

}  // namespace cli
