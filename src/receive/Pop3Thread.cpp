#include "receive/Pop3Thread.h"

#include "mail/LumoIMAP.h"
#include "mail/LumoMsg.h"
#include "mail/LumoPOP3.h"
#include "platform/PlatformError.h"
#include "platform/ProcessStart.h"
#include "qorvutils/QorvExcept.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stop_token>

namespace {

// Message numbers of the protocol clients are 16-bit.
constexpr int kMaxMessageNumber = std::numeric_limits<std::uint16_t>::max();

}  // namespace

thPop3Thread::thPop3Thread(app::WorkerHost& host, const app::Clock& clock)
    : thPop3Thread(host, clock, Options())
{
}

thPop3Thread::thPop3Thread(app::WorkerHost& host, const app::Clock& clock, Options options)
    : Worker(host, true), clock_(clock), options_(std::move(options))
{
    if (!options_.Pop)
        options_.Pop = [](const stServer&) { return std::make_unique<TLumoPOP>(); };
    if (!options_.Imap)
        options_.Imap = [](const stServer&) { return std::make_unique<TLumoIMAP>(); };
    if (options_.FileOps == nullptr)
        options_.FileOps = &receive::SystemStoreFileOps();
    if (!options_.StartProcess)
        options_.StartProcess = platform::StartProcess;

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
    for (const stServer& S : Servers) {
        if (StopRequested() || !HandleServer(S))
            return;
    }
    SyncRunProcesses();
}

bool thPop3Thread::HandleServer(const stServer& S)
{
    MsgCount = 0;
    ConnFailed = false;
    if (S.IMAP4)
        Imap = options_.Imap(S);
    else
        Pop = options_.Pop(S);
    mail::TLumoSocketClient& client = S.IMAP4 ? static_cast<mail::TLumoSocketClient&>(*Imap) : *Pop;
    // Stopping the worker wakes the client at once, also out of a wait for a
    // silent server.
    auto interrupt = std::make_unique<std::stop_callback<std::function<void()>>>(
        StopToken(), [&client] { client.Socket().Interrupt(); });
    try {
        ConnectAndLogin(S);
    } catch (const platform::Error& e) {
        ReportStatus(e.what());
        ConnFailed = true;
    }

    bool abandoned = false;
    if (!ConnFailed) {
        try {
            List = std::make_unique<TLumoMsgList>();
            if (S.IMAP4) {
                Imap->SelectFolder("INBOX");
                Imap->RetrieveAllMessagesOnlyHeaders(*List);
            } else {
                Pop->RetrieveAllMessagesOnlyHeaders(*List);
            }
            // A refused listing closes the connection without raising; the
            // list is then incomplete, which counts as an error of listing.
            if (S.IMAP4 ? Imap->Failed() : Pop->Failed())
                throw platform::Error("A levelek listázása sikertelen: " +
                                      (S.IMAP4 ? Imap->LastReplyText() : Pop->LastReplyText()));
            MsgCount = std::min(List->Count(), kMaxMessageNumber);
            if (!SyncListed())
                return false;
            MsgSize = 0;
            for (int i = 0; i < MsgCount && !StopRequested(); ++i)
                HandleMessage(S, i);
            if (S.IMAP4)
                Imap->Expunge();
            List.reset();
            if (S.IMAP4)
                Imap->Disconnect();
            else
                Pop->Disconnect();
        } catch (const platform::Error& e) {
            ReportStatus(e.what());
            abandoned = true;
        } catch (const QorvExceptBase& e) {
            LogError(e);
            abandoned = true;
        }
    }
    interrupt.reset();  // before the client it reaches goes
    List.reset();
    Imap.reset();
    Pop.reset();
    if (abandoned || StopRequested())
        return false;
    ServerDone();
    return true;
}

void thPop3Thread::ConnectAndLogin(const stServer& S)
{
    const std::string port = std::to_string(S.POP3Port);
    if (!S.ReceiveTLS)
        throw platform::Error("TLS error: ReceiveTLS of " + S.Server
                              + " is not None, STARTTLS or TLS; not connecting without the encryption asked for");
    const platform::TlsSettings tls = app::TlsFor(S, *S.ReceiveTLS);
    const bool encrypted = tls.Mode != platform::TlsMode::None;
    if (encrypted && !tls.Verify)
        LogText("TLS warning: the certificate of " + S.Server + ":" + port
                + " is not checked (TLSSkipVerify); the connection can be intercepted");
    // A failed encryption says why in the log, beside the usual status.
    const auto logReason = [&](const std::string& reason) {
        if (encrypted)
            LogText(reason);
    };
    if (S.IMAP4) {
        Imap->Host = S.Server;
        Imap->Port = port;
        Imap->UserId = S.Login;
        Imap->UserPasswd = S.Password;
        Imap->SetTls(tls);
        if (!Imap->Connect()) {
            logReason(Imap->LastReplyText());
            throw platform::Error("Sikertelen IMAP kapcsolódás. A szerver nem válaszol.");
        }
        if (!Imap->Login())
            throw platform::Error("Sikertelen IMAP bejelentkezés.");
    } else {
        Pop->Host = S.Server;
        Pop->Port = port;
        Pop->UserId = S.Login;
        Pop->UserPasswd = S.Password;
        Pop->SetTls(tls);
        Pop->Connect();
        if (Pop->Failed()) {
            logReason(Pop->LastReplyText());
            throw platform::Error("Sikertelen POP3 kapcsolódás. A szerver nem válaszol.");
        }
        if (!Pop->Login())
            throw platform::Error("Sikertelen POP3 bejelentkezés.");
        Pop->Init();
    }
}

void thPop3Thread::HandleMessage(const stServer& S, int i)
{
    MsgSize += Message(i).Size;
    if (!SyncMsgStep())
        return;
    BodyLoaded = false;
    BodyText.clear();

    if (const stInBox* B = Identify(S, i)) {
        bool stored = false;
        try {
            stored = StoreMatched(i, *B);
        } catch (const platform::Error& e) {
            ReportStatus(e.what());
        } catch (const QorvExceptBase& e) {
            LogError(e);
        }
        if (stored)
            DeleteOnServer(S, i);
    } else if (HandleForeign(S, i)) {
        DeleteOnServer(S, i);
    }
}

TLumoMsg& thPop3Thread::Message(int i)
{
    return List->Items(i);
}

bool thPop3Thread::RetrieveFull(int i)
{
    const auto number = static_cast<std::uint16_t>(i + 1);
    bool ok = false;
    try {
        ok = Imap ? Imap->RetrieveMessage(number, Message(i)) : Pop->RetrieveMessage(number, Message(i));
    } catch (const platform::Error& e) {
        ReportStatus(e.what());
        return false;
    }
    if (!ok) {
        // A refused fetch leaves the message object without its text and
        // attachments: storing or copying it would lose them.
        ReportStatus("A(z) " + std::to_string(number) + ". levél letöltése sikertelen.");
        return false;
    }
    BodyLoaded = true;
    std::string text;
    for (const std::string& line : Message(i).Text)
        text += line + "\r\n";
    BodyText = std::move(text);
    return true;
}

void thPop3Thread::DeleteOnServer(const stServer& S, int i)
{
    const auto number = static_cast<std::uint16_t>(i + 1);
    bool deleted;
    if (S.IMAP4) {
        deleted = Imap->DeleteMessage(number);
    } else {
        Pop->DeleteMessage(number);
        deleted = !Pop->Failed();
    }
    if (!deleted)
        ReportStatus("A(z) " + std::to_string(number) + ". levél törlése a szerveren sikertelen.");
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
    });
}

bool thPop3Thread::SyncMsgStep()
{
    const auto size = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(MsgSize, 0, std::numeric_limits<std::int32_t>::max()));
    return Synchronize([this, size] {
        app::PopCounters& counters = Host().Counters();
        app::MainView& view = Host().View();
        ++counters.PopCount;
        counters.PopSize = size;
        view.SetCounter(app::MainView::Counter::PopMail, counters.PopCount);
        view.SetCounter(app::MainView::Counter::PopSize, counters.PopSize);
        view.StepProgress(app::MainView::Progress::Receive);
        MsgOrdinal = std::to_string(counters.PopCount);
    });
}

void thPop3Thread::SyncStatus()
{
    Synchronize([this] { Host().View().SetStatusText(StatusText); });
}

void thPop3Thread::SyncRunProcesses()
{
    Synchronize([this] {
        for (const auto& [name, callType] : ProcessMap)
            options_.StartProcess(name);
    });
}

void thPop3Thread::ReportStatus(const std::string& text)
{
    StatusText = text;
    SyncStatus();
    LogText(text);
}

void thPop3Thread::LogText(const std::string& text)
{
    Host().OnException(platform::Error(text));
}

void thPop3Thread::LogObjectError(const std::string& object, const std::string& errorText)
{
    LogText("Objektum: " + object + "; Műveleti hiba: " + errorText);
}

void thPop3Thread::LogError(const QorvExceptBase& e)
{
    const auto* system = dynamic_cast<const QorvExceptSys*>(&e);
    LogObjectError(system != nullptr && !system->Args.empty() ? system->Args[0] : std::string(), e.GetErrorText());
}
