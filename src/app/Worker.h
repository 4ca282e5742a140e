#pragma once

#include "app/Config.h"
#include "app/MainView.h"
#include "app/UiDispatcher.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class QorvExceptBase;

namespace app {

// The receive side's counters, kept by the controller for the whole cycle.
// Read and written on the UI thread only.
struct PopCounters {
    std::int32_t PopTotal = 0;  // messages listed on all servers so far
    std::int32_t PopSize = 0;   // size shown in the window
    std::int32_t PopCount = 0;  // messages handled so far
};

// What became of one message or file, for the per-server counters.
enum class Tally {
    Stored,   // a message went into an inbox folder
    Foreign,  // a message matched no inbox rule
    Failed,   // a file went the failure way
};

// What a worker talks to; the controller implements it.
class WorkerHost {
public:
    virtual UiDispatcher& Dispatcher() = 0;
    // UI thread only: use them inside Worker::Synchronize steps.
    virtual MainView& View() = 0;
    virtual PopCounters& Counters() = 0;
    // Appends the exception's message (what()) to the log. Any thread.
    virtual void OnException(const std::exception& e) = 0;
    // Counts what became of a unit against the server the side is at. Any thread.
    virtual void Count(Tally what) = 0;
    // The per-server meeting; UI thread only (Worker::ServerDone calls it).
    virtual void ServerDone(bool receiver) = 0;

protected:
    ~WorkerHost() = default;
};

// One worker thread of a connection cycle: the receive or the send side.
//
// Life of a worker, all on the UI thread unless said: the controller creates
// it through its WorkerFactory (the constructor runs on the UI thread, so it
// may write the view directly), gives it its copy of the configuration, sets
// the end handler and calls Start. The body, Execute, runs on the worker's
// own thread. When Execute returns (or throws: the exception is logged
// through the host) the end handler runs on the UI thread; the controller then
// joins and destroys the worker.
//
// What a body may do:
// - work on its own copy of the servers (Servers), never on the controller's
//   configuration;
// - Synchronize(step) to touch Host().View() or Host().Counters(): the step
//   runs on the UI thread while the body waits;
// - Host().OnException(e) to log, directly from the worker thread;
// - ServerDone() after each server, also after the last one: it reports the
//   server to the controller and waits until the other side has finished the
//   same server (or has ended);
// - check StopRequested() between units of work, and hand StopToken() to
//   blocking I/O (a std::stop_callback that shuts the connection down), so
//   that shut-down during a cycle ends the body within moments. After a stop
//   Synchronize and ServerDone return at once without running or waiting;
//   the body should then return.
//
// What both sides share lives here too: the TLS choice with its warning, the
// status line and the log (ReportStatus, LogText, and Reported, which turns
// the two error families into their status and log lines), and the hook that
// interrupts a connection when the worker is stopped.
//
// The owner ends a worker on the UI thread with StopAndJoin and then destroys
// it; a stale end notice still queued on the UI thread is then dropped.
class Worker {
public:
    Worker(WorkerHost& host, bool receiver);
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    virtual ~Worker();

    bool IsReceiver() const { return receiver_; }

    // The worker's own deep copy of the configured servers, given by the
    // controller before Start; the body only reads it. (The schedule is not
    // copied: neither side needs it.)
    std::vector<stServer> Servers;

    // Runs on the UI thread once Execute has returned. Set before Start.
    void SetOnTerminate(std::function<void()> handler);
    void Start();
    // Asks the body to stop and wakes it from any wait of this base. Any thread.
    void RequestStop();
    // RequestStop, then waits until the thread has ended. The owner calls it
    // before destroying the worker: the body runs in the derived object, which
    // is gone by the time the base destructor runs.
    void StopAndJoin();
    // Lets the worker go on from the per-server meeting; a release given
    // before the worker starts to wait is kept. Called by the controller.
    void Release();

protected:
    // The thread body.
    virtual void Execute() = 0;

    WorkerHost& Host() { return host_; }
    // Runs step on the UI thread and waits for it; false, without running it,
    // once stop is requested. An exception of the step is rethrown here.
    bool Synchronize(std::function<void()> step);
    // The per-server meeting: ReportServerDone, then WaitForRelease.
    void ServerDone();
    // Clears the release and reports the server through the host's ServerDone
    // (which may release this worker at once).
    void ReportServerDone();
    // Returns when released (also by a release given before this call) or stopped.
    void WaitForRelease();
    bool StopRequested() const { return stop_.stop_requested(); }
    std::stop_token StopToken() const { return stop_.get_token(); }

    // Keeps action registered while the hook lives: it runs (on the stopping
    // thread) when the worker is asked to stop, so that a client blocked on a
    // silent server wakes at once. Drop the hook before what it reaches.
    using StopHook = std::unique_ptr<std::stop_callback<std::function<void()>>>;
    StopHook OnStop(std::function<void()> action);

    // A hand-off to the UI thread costs more than a small message or file: a
    // worker shows its counters when this says so (at most every 50 ms) and
    // once more at the end of a server. True counts as shown.
    bool ShowDue();

    // The encryption of one direction of server S: mode is the value of key
    // ("ReceiveTLS" or "SendTLS"), port the port it connects to. A value that
    // names no mode raises platform::Error: never connect without the
    // encryption asked for. An encrypted connection whose certificate is not
    // checked is logged as a warning.
    platform::TlsSettings ChooseTls(const stServer& S, const std::optional<platform::TlsMode>& mode, const char* key,
                                    std::int32_t port);

    // The status line and the log.
    void ReportStatus(const std::string& text);
    // The log only.
    void LogText(const std::string& text);
    // The log line of a foundation-library error: "Objektum: " object
    // "; Műveleti hiba: " the error's text.
    void LogObjectError(const std::string& object, const std::string& errorText);
    // Runs work. A platform error goes to the status line and the log (not
    // once a stop is requested: the stop cut the connection), a
    // foundation-library error to the log as the object line, naming the
    // object objectOf gives for it; false after either. Other errors pass.
    bool Reported(const std::function<void()>& work, const std::function<std::string(const QorvExceptBase&)>& objectOf);

    // The last error text shown in the status line.
    std::string StatusText;

private:
    std::chrono::steady_clock::time_point lastShown_;
    // The end handler's ticket in the UI queue; a destroyed worker cancels it.
    struct EndNotice {
        std::function<void()> handler;
        bool cancelled = false;  // UI thread only
    };

    void Run();
    void SyncStatus();

    WorkerHost& host_;
    const bool receiver_;
    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable_any releasedChanged_;
    bool released_ = false;
    std::shared_ptr<EndNotice> endNotice_ = std::make_shared<EndNotice>();
    std::thread thread_;
};

// The object a foundation-library error concerns: its first argument (the
// path of a file or folder error), or nothing.
std::string FirstArgument(const QorvExceptBase& e);

// Makes the two workers of a cycle, on the UI thread. The front-ends pass
// the real one (thPop3Thread and thSmtpThread); tests pass scripted fakes.
class WorkerFactory {
public:
    virtual ~WorkerFactory() = default;
    virtual std::unique_ptr<Worker> CreateReceiveWorker(WorkerHost& host) = 0;
    virtual std::unique_ptr<Worker> CreateSendWorker(WorkerHost& host) = 0;
};

}  // namespace app
