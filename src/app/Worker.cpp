#include "app/Worker.h"

#include "platform/PlatformError.h"

#include <csignal>
#include <pthread.h>

namespace app {

Worker::Worker(WorkerHost& host, bool receiver) : host_(host), receiver_(receiver) {}

Worker::~Worker()
{
    endNotice_->cancelled = true;
    StopAndJoin();
}

void Worker::StopAndJoin()
{
    RequestStop();
    if (thread_.joinable())
        thread_.join();
}

void Worker::SetOnTerminate(std::function<void()> handler)
{
    endNotice_->handler = std::move(handler);
}

void Worker::Start()
{
    // Stop requests from the terminal or the service manager belong to the
    // UI thread; a worker blocked in a read must not get them (nor an EINTR).
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Worker::RequestStop()
{
    stop_.request_stop();
}

void Worker::Release()
{
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    releasedChanged_.notify_all();
}

bool Worker::Synchronize(std::function<void()> step)
{
    return host_.Dispatcher().RunAndWait(std::move(step), stop_.get_token());
}

void Worker::ServerDone()
{
    ReportServerDone();
    WaitForRelease();
}

void Worker::ReportServerDone()
{
    {
        std::lock_guard lock(mutex_);
        released_ = false;
    }
    Synchronize([this] { host_.ServerDone(receiver_); });
}

void Worker::WaitForRelease()
{
    std::unique_lock lock(mutex_);
    releasedChanged_.wait(lock, stop_.get_token(), [this] { return released_; });
}

void Worker::Run()
{
    // What escapes the body ends the thread but is not lost: it goes to the log.
    try {
        Execute();
    } catch (const std::exception& e) {
        host_.OnException(e);
    } catch (...) {
        host_.OnException(platform::Error("Unknown exception in a worker thread."));
    }
    host_.Dispatcher().Post([notice = endNotice_] {
        if (!notice->cancelled && notice->handler)
            notice->handler();
    });
}

}  // namespace app
