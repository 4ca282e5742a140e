#include "app/UiDispatcher.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace app {

namespace {

// One task handed to the UI thread. Shared by the waiting worker and the
// queued call, so whichever goes last frees it; a call abandoned by a stopped
// worker finds the Abandoned state and leaves the task alone.
struct PendingCall {
    enum class State { Queued, Running, Done, Abandoned };

    explicit PendingCall(std::function<void()> t) : task(std::move(t)) {}

    void RunOnUiThread()
    {
        {
            std::lock_guard lock(mutex);
            if (state == State::Abandoned)
                return;
            state = State::Running;
        }
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            error = failure;
            state = State::Done;
        }
        done.notify_all();
    }

    std::mutex mutex;
    std::condition_variable_any done;
    State state = State::Queued;
    std::exception_ptr error;
    std::function<void()> task;
};

}  // namespace

bool UiDispatcher::RunAndWait(std::function<void()> task, std::stop_token stop)
{
    auto call = std::make_shared<PendingCall>(std::move(task));
    Post([call] { call->RunOnUiThread(); });

    std::unique_lock lock(call->mutex);
    call->done.wait(lock, stop, [&] { return call->state == PendingCall::State::Done; });
    if (call->state == PendingCall::State::Queued) {
        call->state = PendingCall::State::Abandoned;
        return false;
    }
    // Stop came while the task was running: it must finish before the
    // worker may touch what the task uses.
    call->done.wait(lock, [&] { return call->state == PendingCall::State::Done; });
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

}  // namespace app
