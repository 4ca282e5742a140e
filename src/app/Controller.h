#pragma once

#include "app/Clock.h"
#include "app/Config.h"
#include "app/CountingView.h"
#include "app/CycleRecorder.h"
#include "app/CycleStatus.h"
#include "app/LogWriter.h"
#include "app/MainView.h"
#include "app/SecondTimer.h"
#include "app/UiDispatcher.h"
#include "app/Worker.h"
#include "textcoders/IniCoder.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The controller: owns the configuration, the connection schedule and its
// one-second countdown, the two workers of a connection cycle and their
// per-server meeting, and the error log. It knows no toolkit: it reaches the
// main window, the UI thread, the timer and the clock through the interfaces
// the front-end passes in. Everything runs on the UI thread except
// OnException, which any thread may call.
//
// Start-up: construct it (this loads the settings and throws what the load
// throws: the program then ends with the error's text), then call
// ShowRemainingTime(true) once the main window exists; from then on the
// front-end calls timNextConnectTimer every second while the timer is
// enabled, and the menu commands on the user's request. Destroying it stops a
// running cycle: both workers are told to stop, released from any wait and
// joined. The settings file is not written at shut-down.
class TdmDataModule final : public app::WorkerHost {
public:
    static constexpr const char* kLogFileName = "./Vendalorn.Log";

    TdmDataModule(app::MainView& view, app::UiDispatcher& dispatcher, app::SecondTimer& timer, const app::Clock& clock,
                  app::WorkerFactory& workers);
    ~TdmDataModule();
    TdmDataModule(const TdmDataModule&) = delete;
    TdmDataModule& operator=(const TdmDataModule&) = delete;

    // The configuration; the schedule dialog edits its schedule fields.
    stSystem Config;

    void LoadSettings();
    void SaveSchedule();

    void ComputeNextConnect();
    void ShowRemainingTime(bool recompute);
    bool IsBusy() const { return Busy; }
    void SetBusy(bool busy);
    void StartCycle();
    void Tick();
    void LaunchWorkers();
    std::int32_t GetSecondsLeft() const { return SecondsLeft; }

    // What the workers call (app::WorkerHost).
    app::UiDispatcher& Dispatcher() override { return dispatcher_; }
    app::MainView& View() override { return countingView_; }
    app::PopCounters& Counters() override { return counters_; }
    void OnException(const std::exception& e) override;
    void Count(app::Tally what) override;
    void ServerDone(bool receiver) override;

    // The workers' end handlers.
    void OnPop3Terminate();
    void OnSmtpTerminate();

    // Menu commands; each does nothing while busy. The front-end passes what
    // only it can do: close its main window, show a dialog modally.
    void actCheckNowExecute();
    void actExitExecute(const std::function<void()>& closeMainWindow);
    void actAboutExecute(const std::function<void()>& showAboutBox);
    // After the dialog the schedule is written back, also when the dialog was
    // cancelled. A failed write still leaves the dialog state, then the error
    // propagates to the front-end, which shows it.
    void actConnAtrExecute(const std::function<void()>& showScheduleDialog);
    void timNextConnectTimer();

    void DataModuleDestroy();

    // Log entries written (or attempted) so far: a headless run compares
    // them before and after a cycle.
    std::size_t LogEntries() const { return log_.Entries(); }

    // Hears every log entry with its context (the server the cycle was at)
    // beside the text; called on the thread that logs, so it must only hand
    // the text on (a front-end posts it to its UI thread).
    void SetLogListener(std::function<void(const std::string&)> listener) { logListener_ = std::move(listener); }
    // Hears the status of each cycle that ended, on the UI thread, after the
    // status file has been written.
    void SetCycleEndListener(std::function<void(const app::CycleStatus&)> listener)
    {
        cycleEndListener_ = std::move(listener);
    }
    // The status of the last cycle that ended (empty before the first).
    const app::CycleStatus& LastCycle() const { return lastCycle_; }

private:
    // Runs a modal dialog in the dialog state; the state is left however the
    // dialog ends.
    void RunDialog(const std::function<void()>& dialog);
    // The second worker has ended: the window learns how the cycle went.
    void EndCycle();
    // The cycle's status: begun before the workers start, a server's counters
    // taken when a side reports it done, written when the cycle has ended.
    void BeginCycleStatus();
    void CountFromHere();
    void TakeServerCounters(bool receiver);
    void EndCycleStatus(const char* stoppedResult);
    // The index of the server the cycle is at, and "Server2
    // (mail.example.com): " for it (empty outside the servers). Caller holds
    // cycleLock_.
    std::size_t ServerAtLocked() const;
    std::string ContextLocked(std::size_t at) const;
    // Writes a log entry and tells the listener, with the server at index
    // server (by default the one the cycle is at) beside the text.
    void LogEntry(const std::string& text, std::optional<std::size_t> server);
    // An outbox folder that is missing or cannot be read would send nothing
    // without a word; each is logged when a cycle starts.
    void LogUnreadableOutBoxes();

    app::MainView& view_;
    app::CycleRecorder cycleView_{view_};  // what the workers of a cycle write to
    app::UiDispatcher& dispatcher_;
    app::SecondTimer& timer_;
    const app::Clock& clock_;
    app::WorkerFactory& workers_;

    IniCoder coder_;
    app::LogWriter log_;
    std::unique_ptr<app::Worker> Pop3Thread;
    std::unique_ptr<app::Worker> SmtpThread;
    bool Pop3Done = true;
    bool SmtpDone = true;
    bool PopArrived = false;
    bool SmtpArrived = false;
    app::PopCounters counters_;
    std::int32_t SecondsLeft = -1;
    bool Busy = false;
    std::string scheduleProblem_;  // the last one logged, so it is logged once

    app::CountingView countingView_{cycleView_};  // counts what goes on to cycleView_
    std::function<void(const std::string&)> logListener_;
    std::function<void(const app::CycleStatus&)> cycleEndListener_;
    // The running cycle's status; workers log from their threads, so it is
    // guarded. The sides walk the servers in step, so the server an entry
    // belongs to is the one neither side has finished yet.
    std::mutex cycleLock_;
    bool cycleRunning_ = false;
    app::CycleStatus cycle_;
    std::size_t serversDone_[2] = {0, 0};  // [receive, send]
    bool sideEnded_[2] = {false, false};
    std::int32_t counted_[5] = {};  // counter values already given to earlier servers
    app::CycleStatus lastCycle_;
};
