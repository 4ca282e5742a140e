#include "receive/Pop3Thread.h"

#include "platform/PlatformError.h"
#include "platform/ProcessStart.h"
#include "qorvutils/QorvExcept.h"
#include "receive/Leftovers.h"
#include "receive/Routing.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// How long a stop waits for the message at hand and the deletions decided
// before it cuts the connection.
constexpr std::chrono::seconds kStopGrace{3};

}  // namespace

thPop3Thread::thPop3Thread(app::WorkerHost& host, const app::Clock& clock) : thPop3Thread(host, clock, Options())
{
}

thPop3Thread::thPop3Thread(app::WorkerHost& host, const app::Clock& clock, Options options)
    : Worker(host, true), clock_(clock), options_(std::move(options))
{
    if (!options_.Mailbox)
        options_.Mailbox = [](const stServer& S) { return receive::MakeMailbox(S); };
    if (options_.FileOps == nullptr)
        options_.FileOps = &receive::SystemStoreFileOps();
    if (!options_.StartProcess)
        options_.StartProcess = platform::StartProcess;
    if (options_.JournalPath.empty())
        options_.JournalPath = kJournalFile;

    app::PopCounters& counters = Host().Counters();
    counters = {};
    app::MainView& view = Host().View();
    view.SetCounter(app::MainView::Counter::PopMail, counters.PopCount);
    view.SetCounter(app::MainView::Counter::PopMails, counters.PopTotal);
    view.SetCounter(app::MainView::Counter::PopSize, counters.PopSize);
}

thPop3Thread::~thPop3Thread() = default;

void thPop3Thread::Execute()
{
    Cycle = receive::MakeCycleValues(clock_.Now());
    // The cycle's temporary files go with the cycle, however it ends.
    struct TempCleanup {
        receive::CycleTempFolder& folder;
        ~TempCleanup() { folder.Remove(); }
    } cleanup{tempFolder_};
    // Without its journal the cycle could store again what it stored before.
    if (!Reported([this] { journal_ = std::make_unique<app::Journal>(options_.JournalPath); },
                  [this](const QorvExceptBase&) { return options_.JournalPath; }))
        return;
    Reported([this] { ClearUp(); }, app::FirstArgument);
    for (const stServer& S : Servers) {
        if (StopRequested() || !HandleServer(S))
            return;
    }
    SyncRunProcesses();
}

bool thPop3Thread::HandleServer(const stServer& S)
{
    MsgCount = 0;
    if (!S.InBoxes.empty() || S.ForeignHanding != fhNone) {
        std::unique_ptr<receive::Mailbox> mailbox = options_.Mailbox(S);
        // Stopping the worker wakes the mailbox at once, also out of a wait
        // for a silent server; once messages are being handled, the message
        // at hand and the deletions decided get a few seconds first.
        std::atomic<bool> handling{false};
        std::jthread grace;
        StopHook interrupt = OnStop([&] {
            if (!handling) {
                mailbox->Interrupt();
                return;
            }
            grace = std::jthread([&mailbox](std::stop_token finished) {
                std::mutex mutex;
                std::condition_variable_any wake;
                std::unique_lock lock(mutex);
                if (!wake.wait_for(lock, finished, kStopGrace, [] { return false; }) && !finished.stop_requested())
                    mailbox->Interrupt();
            });
        });
        bool abandoned = false;
        if (Open(S, *mailbox)) {
            abandoned = !Reported(
                [&] {
                    const std::vector<receive::MailboxEntry> entries = mailbox->List();
                    MsgCount = static_cast<std::int32_t>(entries.size());
                    if (!SyncListed())
                        return;
                    handling = true;
                    if (StopRequested())
                        mailbox->Interrupt();  // stopped before the flag was up
                    if (HandleMessages(S, *mailbox, entries))
                        Commit(S, *mailbox);
                    mailbox->Close();
                },
                app::FirstArgument);
        }
        interrupt.reset();  // before the mailbox it reaches goes
        grace = {};
        if (abandoned || StopRequested())
            return false;
    }
    ServerDone();
    return true;
}

bool thPop3Thread::Open(const stServer& S, receive::Mailbox& mailbox)
{
    bool encrypted = false;
    try {
        const platform::TlsSettings tls = ChooseTls(S, S.ReceiveTLS, "ReceiveTLS", S.POP3Port);
        encrypted = tls.Mode != platform::TlsMode::None;
        mailbox.Open({S.Server, std::to_string(S.POP3Port), S.Login, S.Password, tls, false, app::SignInFor(S)});
        return true;
    } catch (const receive::MailboxOpenError& e) {
        if (StopRequested())
            return false;  // interrupted on purpose: no fault of the server
        // A failed encryption or sign-in says why in the log, beside the usual status.
        if ((encrypted || e.SignIn()) && !e.Reason().empty())
            LogText(e.Reason());
        ReportStatus(e.what());
    } catch (const platform::Error& e) {
        if (!StopRequested())
            ReportStatus(e.what());
    }
    return false;
}

bool thPop3Thread::HandleMessages(const stServer& S, receive::Mailbox& mailbox,
                                  const std::vector<receive::MailboxEntry>& entries)
{
    const std::string server =
        (S.IMAP4 ? "imap " : "pop3 ") + S.Login + "@" + S.Server + ":" + std::to_string(S.POP3Port) + " ";
    recorded_.clear();
    MsgSize = 0;
    connectionLost_ = false;
    // Whatever ends the handling, what was stored is made durable before
    // anything else happens.
    try {
        std::set<std::string> current;
        bool complete = true;
        for (std::size_t at = 0; at < entries.size() && !StopRequested() && !connectionLost_;) {
            const std::size_t end = PartEnd(entries, at);
            std::vector<receive::ListedMessage> part = mailbox.LoadHeaders(std::span(entries).subspan(at, end - at));
            std::vector<std::string> names;
            std::vector<std::uint16_t> wanted;
            for (receive::ListedMessage& message : part) {
                names.push_back(server + receive::LastingName(message));
                current.insert(names.back());
                complete = complete && !message.Refusal;
                if (!message.Refusal && !journal_->Contains(names.back()) && receive::NeedsText(S, message))
                    wanted.push_back(message.Number);
            }
            mailbox.Prefetch(wanted);
            for (std::size_t i = 0; i < part.size() && !StopRequested() && !connectionLost_; ++i) {
                HandleMessage(S, mailbox, part[i], names[i]);
                part[i] = {};  // released as soon as handled
            }
            at = end;
            complete = complete && end == entries.size();
        }
        ShowSteps();
        // What the server no longer lists is gone for good; with a message
        // whose headers did not come, or a handling cut short, the list says
        // too little to tell.
        if (complete && !StopRequested() && !connectionLost_)
            journal_->Retain(
                [&](const std::string& entry) { return entry.rfind(server, 0) != 0 || current.count(entry) != 0; });
    } catch (...) {
        MakeDurable();
        throw;
    }
    return MakeDurable() && !connectionLost_;
}

std::size_t thPop3Thread::PartEnd(const std::vector<receive::MailboxEntry>& entries, std::size_t at)
{
    // A part is a few dozen messages, fewer when they are large: their
    // headers are held together, and a stop waits for the texts asked for.
    constexpr std::size_t kPartMessages = 64;
    constexpr std::int64_t kPartBytes = 8 * 1024 * 1024;
    std::size_t end = at;
    std::int64_t bytes = 0;
    while (end < entries.size() && end - at < kPartMessages && (end == at || bytes + entries[end].Size <= kPartBytes))
        bytes += entries[end++].Size;
    return end;
}

bool thPop3Thread::MakeDurable()
{
    // The files and their entries are on the disk before any deletion counts:
    // one flush of the file systems written, then of the journal.
    std::set<std::string> written;
    written.swap(written_);
    for (const std::string& folder : written) {
        if (const int error = options_.FileOps->SyncFileSystem(folder)) {
            // Not known to be on the disk: stored again next time, and
            // nothing is deleted now.
            for (const std::string& entry : recorded_)
                journal_->Remove(entry);
            LogObjectError(folder, QorvExceptSys(error, QorvErrPos("Pop3Thread", "MakeDurable")).GetErrorText());
            return false;
        }
    }
    if (!recorded_.empty())
        journal_->Sync();
    return true;
}

void thPop3Thread::Commit(const stServer& S, receive::Mailbox& mailbox)
{
    const receive::Committed committed = mailbox.Commit();
    for (const std::uint16_t number : committed.Refused)
        ReportStatus("A(z) " + std::to_string(number) + ". levél törlése a szerveren sikertelen.");
    if (!committed.Confirmed) {
        const std::string reply = mailbox.LastReply();
        ReportStatus("A(z) " + S.Server + " szerver nem nyugtázta a törlést (" +
                     (reply.empty() ? "nincs válasz" : reply) + "), a levelek talán a szerveren maradtak.");
    }
}

void thPop3Thread::HandleMessage(const stServer& S, receive::Mailbox& mailbox, receive::ListedMessage& listed,
                                 const std::string& entry)
{
    MsgSize += listed.Size;
    StepMessage();
    if (listed.Refusal) {
        // Nothing is known of it, so it stays on the server; the next
        // message follows.
        ReportStatus("A(z) " + std::to_string(listed.Number) + ". levél fejléce nem kérhető le: " + *listed.Refusal);
        return;
    }
    // Stored in an earlier cycle whose deletions did not take effect. (Two
    // messages of one listing with the same lasting name are both stored.)
    if (journal_->Contains(entry) && recorded_.count(entry) == 0) {
        DeleteOnServer(mailbox, listed.Number);
        return;
    }
    receive::MessageAtHand message(listed, MsgOrdinal,
                                   [this, &mailbox](std::uint16_t number) { return Fetch(mailbox, number); });
    // The final renames are announced in the journal, so that a kill in
    // their middle is finished or undone at the next start.
    std::string pending;
    const auto announce = [this, &entry, &pending](const receive::StagedFiles::Renames& renames) {
        if (!pending.empty())
            journal_->Remove(pending);
        pending = receive::PendingEntry(entry, renames);
        journal_->Add(pending);
    };
    const receive::StoreContext context{
        Cycle, *options_.FileOps, tempFolder_, [this](const std::string& text) { LogText(text); }, announce, &written_};

    bool handled = false;
    if (const stInBox* B = receive::Identify(S, message)) {
        Reported([&] { handled = receive::StoreMatched(message, *B, context, ProcessMap); }, app::FirstArgument);
        if (handled)
            Host().Count(app::Tally::Stored);
    } else {
        Host().Count(app::Tally::Foreign);
        // A message that cannot be copied is logged and stays on the server;
        // it must not hold up the messages after it.
        Reported([&] { handled = receive::HandleForeign(S, message, context); }, app::FirstArgument);
    }
    if (handled) {
        journal_->Add(entry);
        recorded_.insert(entry);
    }
    if (!pending.empty())
        journal_->Remove(pending);
    if (handled)
        DeleteOnServer(mailbox, listed.Number);
}

std::optional<TLumoMsg> thPop3Thread::Fetch(receive::Mailbox& mailbox, std::uint16_t number)
{
    std::optional<TLumoMsg> full;
    try {
        full = mailbox.Fetch(number);
    } catch (const platform::SocketError& e) {
        // The connection is gone: no later message can come.
        connectionLost_ = true;
        if (!StopRequested())
            ReportStatus(e.what());
        return std::nullopt;
    } catch (const platform::Error& e) {
        if (!StopRequested())
            ReportStatus(e.what());
        return std::nullopt;
    }
    // A refused fetch leaves no text: storing or copying would lose it.
    if (!full)
        ReportStatus("A(z) " + std::to_string(number) + ". levél letöltése sikertelen: " + mailbox.LastReply());
    return full;
}

void thPop3Thread::DeleteOnServer(receive::Mailbox& mailbox, std::uint16_t number)
{
    mailbox.MarkDeleted(number);
}

bool thPop3Thread::SyncListed()
{
    return Synchronize([this] {
        app::PopCounters& counters = Host().Counters();
        app::MainView& view = Host().View();
        view.SetProgress(app::MainView::Progress::Receive, 0, MsgCount, 0);
        counters.PopTotal += MsgCount;
        view.SetCounter(app::MainView::Counter::PopMail, counters.PopCount);
        view.SetCounter(app::MainView::Counter::PopMails, counters.PopTotal);
        view.SetCounter(app::MainView::Counter::PopSize, counters.PopSize);
        handledBefore_ = counters.PopCount;
        handled_ = 0;
        shown_ = 0;
    });
}

void thPop3Thread::StepMessage()
{
    // The ordinal is known here: only this worker counts handled messages.
    ++handled_;
    MsgOrdinal = std::to_string(handledBefore_ + handled_);
    if (ShowDue())
        ShowSteps();
}

void thPop3Thread::ShowSteps()
{
    const std::int32_t steps = handled_ - shown_;
    if (steps == 0)
        return;
    shown_ = handled_;
    const auto size =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(MsgSize, 0, std::numeric_limits<std::int32_t>::max()));
    Synchronize([this, size, steps] {
        app::PopCounters& counters = Host().Counters();
        app::MainView& view = Host().View();
        counters.PopCount += steps;
        counters.PopSize = size;
        view.SetCounter(app::MainView::Counter::PopMail, counters.PopCount);
        view.SetCounter(app::MainView::Counter::PopSize, counters.PopSize);
        for (std::int32_t i = 0; i < steps; ++i)
            view.StepProgress(app::MainView::Progress::Receive);
    });
}

void thPop3Thread::ClearUp()
{
    std::vector<std::string> inboxes;
    std::vector<std::string> foreignRoots;
    for (const stServer& S : Servers) {
        for (const stInBox& B : S.InBoxes)
            inboxes.push_back(B.Dir);
        if (S.ForeignHanding == fhMoveTo)
            foreignRoots.push_back(S.ForeignDirRoot);
    }
    receive::ClearUpAfterDeadAgents(*journal_, inboxes, foreignRoots);
}

void thPop3Thread::SyncRunProcesses()
{
    Synchronize([this] {
        for (const auto& [name, callType] : ProcessMap)
            options_.StartProcess(name);
    });
}
