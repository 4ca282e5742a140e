/*
 * Drives the program's connection cycles: it loads the settings, counts down once a second to the
 * next scheduled connect, and starts a receive worker and a send worker, each on its own copy of
 * the server list. After each server the two workers meet in ServerDone, so both sides walk the
 * servers in step. The cycle's status is guarded by cycleLock_ because workers log and count from
 * their own threads. It is begun before the workers start, filled per server as each side reports
 * done, and written to a status file once both workers have ended. Busy blocks the menu commands
 * and the countdown while a cycle or a dialog runs, and SecondsLeft -1 means cycles start only on
 * command.
 */
#include "app/Controller.h"

#include "app/Schedule.h"
#include "app/Secrets.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

TdmDataModule::TdmDataModule(app::MainView& view, app::UiDispatcher& dispatcher, app::SecondTimer& timer,
                             const app::Clock& clock, app::WorkerFactory& workers)
    : view_(view), dispatcher_(dispatcher), timer_(timer), clock_(clock), workers_(workers), coder_(""),
      log_(kLogFileName, clock)
{
    // The coder is built with an empty key, so the real key must be set before LoadSettings
    // deciphers the file.
    coder_.SetKey(app::kSettingsKey);
    // Whatever the load throws leaves the constructor, so a settings file that cannot be read
    // means no controller.
    LoadSettings();
}

TdmDataModule::~TdmDataModule()
{
    // Stops and joins any running workers, so none of their callbacks can reach this object after
    // it is gone.
    DataModuleDestroy();
}

namespace {

void DestroyWorker(std::unique_ptr<app::Worker>& worker)
{
    // A side that has already ended holds null here, so the call is harmless for it.
    if (!worker)
        return;
    // The worker is joined before it is freed, so its thread never runs on a deleted object.
    worker->StopAndJoin();
    worker.reset();
}

}  // namespace

void TdmDataModule::LoadSettings()
{
    Config = app::LoadSettings(coder_);
    // Resolving right after the load means Config, and the copies handed to workers, hold the
    // passwords actually used.
    app::ResolvePasswords(Config);
}

void TdmDataModule::SaveSchedule()
{
    app::SaveSchedule(Config, coder_);
}

void TdmDataModule::ComputeNextConnect()
{
    // The timer stays off when the schedule yields -1, so Tick never counts down a stale value.
    timer_.SetEnabled(false);
    std::string problem;
    SecondsLeft = app::SecondsToNextConnect(Config, clock_.Now(), problem);
    // A schedule problem is logged only when it differs from the last one, so a bad schedule is
    // not logged again at every recompute.
    if (problem != scheduleProblem_) {
        scheduleProblem_ = problem;
        if (!problem.empty())
            OnException(platform::Error(problem));
    }
    if (SecondsLeft != -1)
        timer_.SetEnabled(true);
}

void TdmDataModule::ShowRemainingTime(bool recompute)
{
    if (recompute)
        ComputeNextConnect();
    // Outside a cycle both done flags are true, so a busy state with both set is a dialog, and
    // otherwise a cycle is running.
    if (Busy) {
        view_.SetRemainingTime(Pop3Done && SmtpDone ? "Szerkesztés van folyamatban..."
                                                    : "A kapcsolat folyamatban van...");
        return;
    }
    if (SecondsLeft == -1) {
        view_.SetRemainingTime("A kapcsolat felépítés kézi vezérlésű.");
        return;
    }
    char text[128];
    // For example, SecondsLeft 90061 shows 1 day, 01 hours, 01 minutes and 01 seconds.
    std::snprintf(text, sizeof text, "A következő kapcsolat %d nap %02d óra %02d perc %02d mp. múlva.",
                  SecondsLeft / 86400, SecondsLeft % 86400 / 3600, SecondsLeft % 3600 / 60, SecondsLeft % 60);
    view_.SetRemainingTime(text);
}

void TdmDataModule::SetBusy(bool busy)
{
    Busy = busy;
    ShowRemainingTime(true);
}

void TdmDataModule::StartCycle()
{
    // With the timer off, no Tick can start a second cycle while this one is being set up.
    timer_.SetEnabled(false);
    // Busy without showing it yet: before the workers exist the label would
    // read as an open dialog for a moment.
    Busy = true;
    BeginCycleStatus();
    LogUnreadableOutBoxes();
    // If a worker cannot be created or started, both sides are joined, marked done, the status
    // ends as "errors" and Busy is cleared before the exception goes on.
    try {
        LaunchWorkers();
    } catch (...) {
        // A cycle that could not start must not leave the program busy for ever.
        DestroyWorker(Pop3Thread);
        DestroyWorker(SmtpThread);
        Pop3Done = SmtpDone = true;
        EndCycleStatus("errors");
        SetBusy(false);
        throw;
    }
    // The new workers have set the counters they start from.
    CountFromHere();
    // Recomputing here starts the next countdown from the moment this cycle began.
    ShowRemainingTime(true);
    timer_.SetEnabled(true);
}

void TdmDataModule::Tick()
{
    // With -1 the schedule is manual and there is nothing to count.
    if (SecondsLeft == -1)
        return;
    if (SecondsLeft > 0)
        --SecondsLeft;
    ShowRemainingTime(false);
    // When the countdown reaches zero while busy, it stays at zero, and SetBusy(false) at the end
    // of the cycle recomputes it.
    if (!Busy && SecondsLeft == 0) {
        StartCycle();
        ShowRemainingTime(true);
    }
}

void TdmDataModule::LaunchWorkers()
{
    // Workers left over from an earlier cycle are joined before new ones replace them.
    DestroyWorker(Pop3Thread);
    DestroyWorker(SmtpThread);
    PopArrived = false;
    SmtpArrived = false;
    cycleView_.Begin(Config.Servers);
    Pop3Thread = workers_.CreateReceiveWorker(*this);
    SmtpThread = workers_.CreateSendWorker(*this);
    // The end handlers are set before Start, so even a worker that ends at once is reported.
    Pop3Thread->SetOnTerminate([this] { OnPop3Terminate(); });
    SmtpThread->SetOnTerminate([this] { OnSmtpTerminate(); });
    Pop3Thread->Servers = Config.Servers;
    SmtpThread->Servers = Config.Servers;
    // The done flags are cleared before either worker starts, so an early ServerDone waits for the
    // other side instead of going on alone.
    Pop3Done = false;
    SmtpDone = false;
    SmtpThread->Start();
    Pop3Thread->Start();
}

void TdmDataModule::OnException(const std::exception& e)
{
    LogEntry(e.what(), std::nullopt);
}

void TdmDataModule::LogEntry(const std::string& text, std::optional<std::size_t> server)
{
    log_.Write(text);
    std::string context;
    {
        std::lock_guard guard(cycleLock_);
        // An entry is tied to the server it names or, by default, to the one the cycle is at.
        const std::size_t at = server.value_or(ServerAtLocked());
        context = ContextLocked(at);
        if (cycleRunning_) {
            // Text starting with "TLS warning" counts as a warning and leaves lastError alone;
            // both kinds raise the server's own error count.
            const bool warning = text.rfind("TLS warning", 0) == 0;
            ++(warning ? cycle_.warnings : cycle_.errors);
            if (!warning)
                cycle_.lastError = context + text;
            if (at < cycle_.servers.size()) {
                ++cycle_.servers[at].errors;
                if (!warning)
                    cycle_.servers[at].lastError = text;
            }
        }
    }
    // The listener is called after the lock is released, so it never runs while holding
    // cycleLock_.
    if (logListener_)
        logListener_(context + text);
}

void TdmDataModule::Count(app::Tally what)
{
    std::lock_guard guard(cycleLock_);
    // Failed is tallied against the send side's current server, and Stored and Foreign against the
    // receive side's.
    const bool sending = what == app::Tally::Failed;
    const std::size_t at = serversDone_[sending ? 1 : 0];
    if (!cycleRunning_ || at >= cycle_.servers.size())
        return;
    app::ServerStatus& server = cycle_.servers[at];
    ++(what == app::Tally::Stored ? server.stored : what == app::Tally::Foreign ? server.foreign : server.failed);
}

void TdmDataModule::LogUnreadableOutBoxes()
{
    for (std::size_t s = 0; s < Config.Servers.size(); ++s) {
        const auto& boxes = Config.Servers[s].OutBoxes;
        for (std::size_t n = 0; n < boxes.size(); ++n) {
            const std::string& dir = boxes[n].Dir;
            // Both read and search rights on the folder are needed; a folder that does not exist
            // fails this check too, and errno gives the reason that is logged.
            if (::access(dir.c_str(), R_OK | X_OK) == 0)
                continue;
            LogEntry("OutBox_" + std::to_string(s + 1) + "_" + std::to_string(n + 1) +
                         ": a kimenő mappa nem olvasható: " + dir + " (" + std::strerror(errno) + ")",
                     s);
        }
    }
}

namespace {

std::string TimeText(const app::LocalTime& time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.Year, time.Month, time.Day, time.Hour,
                  time.Minute, time.Second);
    return text;
}

}  // namespace

std::size_t TdmDataModule::ServerAtLocked() const
{
    // A side that has ended waits for nothing: the other one says where the cycle is.
    return sideEnded_[0]   ? serversDone_[1]
           : sideEnded_[1] ? serversDone_[0]
                           : std::min(serversDone_[0], serversDone_[1]);
}

std::string TdmDataModule::ContextLocked(std::size_t at) const
{
    if (!cycleRunning_ || at >= cycle_.servers.size())
        return {};
    return "Server" + std::to_string(at + 1) + " (" + cycle_.servers[at].server + "): ";
}

void TdmDataModule::BeginCycleStatus()
{
    std::lock_guard guard(cycleLock_);
    cycle_ = {};
    cycle_.start = TimeText(clock_.Now());
    for (const stServer& server : Config.Servers) {
        app::ServerStatus status;
        status.server = server.Server;
        cycle_.servers.push_back(status);
    }
    // Both sides start at the first server, and neither counts as ended.
    serversDone_[0] = serversDone_[1] = 0;
    sideEnded_[0] = sideEnded_[1] = false;
    cycleRunning_ = true;
}

void TdmDataModule::CountFromHere()
{
    std::lock_guard guard(cycleLock_);
    for (std::size_t i = 0; i < std::size(counted_); ++i)
        counted_[i] = countingView_.Value(static_cast<app::MainView::Counter>(i));
}

void TdmDataModule::TakeServerCounters(bool receiver)
{
    using Counter = app::MainView::Counter;
    std::lock_guard guard(cycleLock_);
    const std::size_t side = receiver ? 0 : 1;
    // The side's index advances even when nothing is recorded, so ServerAtLocked still follows it.
    const std::size_t at = serversDone_[side]++;
    if (!cycleRunning_ || at >= cycle_.servers.size())
        return;
    // The window's counters run over the whole cycle; a server gets what
    // grew since the side finished the one before.
    const auto take = [&](Counter counter) {
        const std::int32_t value = countingView_.Value(counter);
        // For example, a PopMail value of 10 against a stored 7 gives this server 3 received and
        // stores 10 for the next one.
        const std::int32_t grown = value - counted_[static_cast<std::size_t>(counter)];
        counted_[static_cast<std::size_t>(counter)] = value;
        return grown;
    };
    app::ServerStatus& server = cycle_.servers[at];
    if (receiver) {
        server.listed = take(Counter::PopMails);
        server.received = take(Counter::PopMail);
    } else {
        server.outgoing = take(Counter::SmtpMails);
        server.sent = take(Counter::SmtpMail);
    }
}

void TdmDataModule::EndCycleStatus(const char* stoppedResult)
{
    {
        std::lock_guard guard(cycleLock_);
        // This runs once per cycle, so a later call, for instance from the destructor, does
        // nothing.
        if (!cycleRunning_)
            return;
        cycleRunning_ = false;
        cycle_.end = TimeText(clock_.Now());
        // An explicit result wins; otherwise any error gives "errors", then any warning gives
        // "warnings", else "ok".
        cycle_.result = stoppedResult != nullptr ? stoppedResult
                        : cycle_.errors > 0      ? "errors"
                        : cycle_.warnings > 0    ? "warnings"
                                                 : "ok";
        lastCycle_ = cycle_;
    }
    try {
        // The file is written outside the lock, and a failure is only logged, since cycleRunning_
        // is already false.
        app::WriteStatusFile(".", lastCycle_);
    } catch (const std::exception& e) {
        OnException(e);
    }
    if (cycleEndListener_)
        cycleEndListener_(lastCycle_);
}

void TdmDataModule::ServerDone(bool receiver)
{
    // The counters are taken before the meeting, while the other side cannot yet have moved past
    // this server.
    TakeServerCounters(receiver);
    app::Worker& caller = receiver ? *Pop3Thread : *SmtpThread;
    // The other side has ended (it may have abandoned the cycle): nobody is
    // left to meet, so the caller goes on alone.
    if (receiver ? SmtpDone : Pop3Done) {
        cycleView_.ServerFinished();
        caller.Release();
        return;
    }
    (receiver ? PopArrived : SmtpArrived) = true;
    if (!PopArrived || !SmtpArrived)
        return;
    PopArrived = false;
    SmtpArrived = false;
    cycleView_.ServerFinished();
    caller.Release();
    (receiver ? *SmtpThread : *Pop3Thread).Release();
}

void TdmDataModule::OnPop3Terminate()
{
    // The done flag is set first, so from now on a ServerDone from the other side releases it
    // alone.
    Pop3Done = true;
    DestroyWorker(Pop3Thread);
    PopArrived = false;
    {
        std::lock_guard guard(cycleLock_);
        sideEnded_[0] = true;
    }
    // With the other worker already gone, both have ended and the cycle is over.
    if (!SmtpThread) {
        EndCycle();
        return;
    }
    // A send worker waiting for this side at the meeting would wait for ever.
    if (SmtpArrived) {
        SmtpArrived = false;
        cycleView_.ServerFinished();
        SmtpThread->Release();
    }
}

void TdmDataModule::OnSmtpTerminate()
{
    SmtpDone = true;
    DestroyWorker(SmtpThread);
    SmtpArrived = false;
    {
        std::lock_guard guard(cycleLock_);
        sideEnded_[1] = true;
    }
    if (!Pop3Thread) {
        EndCycle();
        return;
    }
    // This mirrors the receive side: a waiting receive worker is released, or it would wait for
    // ever.
    if (PopArrived) {
        PopArrived = false;
        cycleView_.ServerFinished();
        Pop3Thread->Release();
    }
}

void TdmDataModule::EndCycle()
{
    EndCycleStatus(nullptr);
    // The window gets the recorder's summary of the cycle, stamped with the end time.
    view_.CycleEnded(cycleView_.End(clock_.Now()));
    SetBusy(false);
}

void TdmDataModule::actCheckNowExecute()
{
    if (Busy)
        return;
    StartCycle();
}

void TdmDataModule::actExitExecute(const std::function<void()>& closeMainWindow)
{
    if (Busy)
        return;
    closeMainWindow();
}

void TdmDataModule::RunDialog(const std::function<void()>& dialog)
{
    SetBusy(true);
    try {
        // The dialog state is kept while the dialog runs and is cleared whether it returns or
        // throws.
        dialog();
    } catch (...) {
        SetBusy(false);
        throw;
    }
    SetBusy(false);
}

void TdmDataModule::actAboutExecute(const std::function<void()>& showAboutBox)
{
    if (Busy)
        return;
    RunDialog(showAboutBox);
}

void TdmDataModule::actConnAtrExecute(const std::function<void()>& showScheduleDialog)
{
    if (Busy)
        return;
    RunDialog([&] {
        showScheduleDialog();
        // SaveSchedule runs after the dialog returns, including when the dialog was cancelled; a
        // dialog that throws skips the save.
        SaveSchedule();
    });
}

void TdmDataModule::timNextConnectTimer()
{
    // A dialog or a running cycle holds the countdown.
    if (!Busy)
        Tick();
}

void TdmDataModule::DataModuleDestroy()
{
    // Both are told first, so neither waits for the other while one is joined.
    for (auto* worker : {&Pop3Thread, &SmtpThread})
        if (*worker)
            (*worker)->RequestStop();
    DestroyWorker(Pop3Thread);
    DestroyWorker(SmtpThread);
    // The done flags match the state outside a cycle, and a cycle that was still running is
    // recorded as "stopped".
    Pop3Done = true;
    SmtpDone = true;
    EndCycleStatus("stopped");
}
