#pragma once

#include <functional>
#include <stop_token>

namespace app {

// Hands work to the user-interface thread. The Qt front-end queues calls on
// the GUI thread, the headless front-end on its own event loop, tests on a
// queue they drain by hand.
class UiDispatcher {
public:
    virtual ~UiDispatcher() = default;

    // Queues a task for the UI thread and returns at once. Tasks run one at a
    // time, in the order they were posted. Callable from any thread.
    virtual void Post(std::function<void()> task) = 0;

    // Runs a task on the UI thread and waits until it has run; an exception
    // the task throws is rethrown here. Called from a worker thread, never
    // from the UI thread. When stop is requested before the UI thread has
    // started the task, the task never runs and this returns false at once,
    // so a worker is not kept waiting on a UI thread that is shutting down.
    bool RunAndWait(std::function<void()> task, std::stop_token stop);
};

}  // namespace app
