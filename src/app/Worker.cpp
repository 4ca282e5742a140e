/*
 * Runs one side of a connection cycle on its own thread and carries the hand-offs between that
 * thread and the UI thread. Start spawns Run, which calls the derived Execute, logs whatever
 * escapes it and posts the end notice to the UI queue. Synchronize and the per-server meeting
 * (ReportServerDone, WaitForRelease, Release) wait on the same stop source, so one RequestStop
 * ends every wait. released_ is guarded by mutex_.
 */
#include "app/Worker.h"

#include "platform/PlatformError.h"
#include "qorvutils/QorvExcept.h"

#include <csignal>
#include <pthread.h>

namespace app {

Worker::Worker(WorkerHost& host, bool receiver) : host_(host), receiver_(receiver)
{
}

Worker::~Worker()
{
    // Set before joining, on the UI thread, so an end notice that Run has already queued finds the
    // flag and skips a handler that may reach the destroyed owner.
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
    // A new thread takes the signal mask in force when it is created, so the signals are blocked
    // only around its creation, and the calling thread's mask is put back at once.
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
        // Cleared before reporting: the host's ServerDone may call Release at once, and clearing
        // afterwards would lose that release and leave WaitForRelease waiting until stop.
        released_ = false;
    }
    Synchronize([this] { host_.ServerDone(receiver_); });
}

void Worker::WaitForRelease()
{
    std::unique_lock lock(mutex_);
    releasedChanged_.wait(lock, stop_.get_token(), [this] { return released_; });
}

bool Worker::ShowDue()
{
    constexpr std::chrono::milliseconds kShowEvery{50};
    const auto now = std::chrono::steady_clock::now();
    // Example: after showing at 0 ms, a call at 30 ms returns false, and one at 55 ms returns true
    // and restarts the 50 ms interval.
    if (now - lastShown_ < kShowEvery)
        return false;
    lastShown_ = now;
    return true;
}

Worker::StopHook Worker::OnStop(std::function<void()> action)
{
    // If stop was already requested, std::stop_callback runs action at once, on the thread calling
    // OnStop.
    return std::make_unique<std::stop_callback<std::function<void()>>>(stop_.get_token(), std::move(action));
}

platform::TlsSettings Worker::ChooseTls(const stServer& S, const std::optional<platform::TlsMode>& mode,
                                        const char* key, std::int32_t port)
{
    if (!mode)
        throw platform::Error(std::string("TLS error: ") + key + " of " + S.Server +
                              " is not None, STARTTLS or TLS; not connecting without the encryption asked for");
    const platform::TlsSettings tls = TlsFor(S, *mode);
    if (tls.Mode != platform::TlsMode::None && !tls.Verify)
        LogText("TLS warning: the certificate of " + S.Server + ":" + std::to_string(port) +
                " is not checked (TLSSkipVerify); the connection can be intercepted");
    return tls;
}

void Worker::ReportStatus(const std::string& text)
{
    StatusText = text;
    SyncStatus();
    LogText(text);
}

void Worker::LogText(const std::string& text)
{
    host_.OnException(platform::Error(text));
}

void Worker::LogObjectError(const std::string& object, const std::string& errorText)
{
    LogText("Objektum: " + object + "; Műveleti hiba: " + errorText);
}

bool Worker::Reported(const std::function<void()>& work,
                      const std::function<std::string(const QorvExceptBase&)>& objectOf)
{
    try {
        work();
        return true;
    } catch (const platform::Error& e) {
        // A connection cut by a stop is no fault worth a log line.
        if (!StopRequested())
            ReportStatus(e.what());
    } catch (const QorvExceptBase& e) {
        LogObjectError(objectOf(e), e.GetErrorText());
    }
    return false;
}

void Worker::SyncStatus()
{
    Synchronize([this] { host_.View().SetStatusText(StatusText); });
}

std::string FirstArgument(const QorvExceptBase& e)
{
    // Only errors of the argument-carrying kind have arguments; any other kind, or one with no
    // arguments, gives an empty string.
    const auto* withArguments = dynamic_cast<const QorvExceptBaseArg*>(&e);
    return withArguments != nullptr && !withArguments->Args.empty() ? withArguments->Args[0] : std::string();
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
    // The lambda holds the notice by shared pointer, so the notice stays valid even when the
    // worker is destroyed before the UI thread runs it.
    host_.Dispatcher().Post([notice = endNotice_] {
        if (!notice->cancelled && notice->handler)
            notice->handler();
    });
}

}  // namespace app
