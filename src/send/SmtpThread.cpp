#include "send/SmtpThread.h"

#include "app/DatedFolder.h"
#include "app/SignIn.h"
#include "mail/LumoMIME.h"
#include "mail/LumoMsg.h"
#include "mail/LumoMsgText.h"
#include "mail/LumoSMTP.h"
#include "platform/PlatformError.h"
#include "qorvutils/Files.h"
#include "qorvutils/QorvExcept.h"
#include "send/Composer.h"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace {

std::vector<send::RenameStep> RenameSteps(const stOutBox& O, bool sent)
{
    std::vector<send::RenameStep> steps;
    for (const stRename& rule : O.Renames)
        steps.push_back({rule.From, sent ? rule.ToOk : rule.ToErr});
    return steps;
}

// The journal's name for an outgoing file: its path, size and modification
// time, so that a new file of the same name is not taken for the one sent.
std::string SentEntry(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return path + '\0' + std::to_string(status.st_size) + '\0' + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

// Whether the path names an entry, taken literally: outbox names may hold
// "[" or "*", which the file layer's existence test reads as a mask.
bool Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// An attachment must be a readable file before its message goes out, so that
// a bad companion holds up only its own file: 705 when it is missing, 712 for
// a folder, the system's error when it cannot be read.
void CheckAttachment(const std::string& path)
{
    const QorvErrPos pos("SmtpThread", "thSmtpThread::Compose");
    if (!Exists(path))
        throw QorvFileExcept(705, pos, StrVector(path));
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw QorvFileExcept(712, pos, StrVector(path));
    Files readable(path, "r", false, true);
}

}  // namespace

thSmtpThread::thSmtpThread(app::WorkerHost& host, const app::Clock& clock) : thSmtpThread(host, clock, Options())
{
}

thSmtpThread::thSmtpThread(app::WorkerHost& host, const app::Clock& clock, Options options)
    : Worker(host, false), clock_(clock),
      smtpFactory_(options.Smtp ? std::move(options.Smtp)
                                : [](const stServer&) { return std::make_unique<TLumoSMTP>(); }),
      fileOps_(options.FileOps ? *options.FileOps : systemFileOps_),
      journalPath_(options.JournalPath.empty() ? kJournalFile : options.JournalPath)
{
    Host().View().SetCounter(app::MainView::Counter::SmtpMails, SendTotal);
    Host().View().SetCounter(app::MainView::Counter::SmtpMail, SendCount);
}

thSmtpThread::~thSmtpThread() = default;

void thSmtpThread::Execute()
{
    CycleStart = clock_.Now();
    // Without its journal the cycle could send again what it sent before.
    LastPath = journalPath_;
    if (!Reported([this] {
            journal_ = std::make_unique<app::Journal>(journalPath_);
            // An entry whose file is gone, or is another file now, has done its work.
            journal_->Retain(
                [](const std::string& entry) { return entry == SentEntry(entry.substr(0, entry.find('\0'))); });
        }))
        return;

    for (const stServer& S : Servers) {
        if (StopRequested())
            return;
        HandleServer(S);
        ServerDone();
    }
}

void thSmtpThread::HandleServer(const stServer& S)
{
    ServerFiles = ServerHandled = 0;
    SyncProgress();
    if (S.OutBoxes.empty())
        return;
    Reported([&] {
        Smtp = smtpFactory_(S);
        // Stopping the worker stops the client at once, also in the middle of
        // a wait for a silent server.
        const StopHook cancel = OnStop([client = Smtp.get()] {
            client->Cancel();
            client->Socket().Interrupt();
        });
        if (S.SMTPNeedChkLogin)
            app::ApplySignIn(app::SignInFor(S), *Smtp);
        Smtp->NeedAuth = S.SMTPNeedChkLogin;
        Smtp->UserName = S.Login;
        Smtp->Password = S.Password;
        Smtp->Host = S.Server;
        Smtp->Port = std::to_string(S.SMTPPort);
        Smtp->SetTls(ChooseTls(S, S.SendTLS, "SendTLS", S.SMTPPort));
        Smtp->Connect();
        if (Smtp->Failed()) {
            if (!StopRequested())
                ReportStatus(Smtp->LastReplyText());
        } else {
            for (const stOutBox& O : S.OutBoxes) {
                if (StopRequested())
                    break;
                HandleOutBox(S, O);
            }
            Smtp->Disconnect();
        }
        journal_->Sync();
    });
    Smtp.reset();
}

void thSmtpThread::HandleOutBox(const stServer& S, const stOutBox& O)
{
    // The folder is listed once; every file's group comes from that listing.
    // The mask matches the way the file-name mask test does, so every
    // outgoing file has the extension TargetExt.
    send::OutboxFiles files(O.Dir, fileOps_.ListFiles(O.Dir), "*." + O.TargetExt);
    SendTotal += static_cast<std::int32_t>(files.Outgoing().size());
    ServerFiles += static_cast<int>(files.Outgoing().size());
    ShowFiles();
    for (const std::string& name : files.Outgoing()) {
        if (StopRequested())
            return;
        HandleFile(S, O, files, name);
        ++ServerHandled;
        if (ShowDue())
            ShowFiles();
    }
    ShowFiles();
}

void thSmtpThread::HandleFile(const stServer& S, const stOutBox& O, send::OutboxFiles& files, const std::string& name)
{
    const std::string F = send::JoinPath(O.Dir, name);
    const std::string entry = SentEntry(F);
    if (journal_->Contains(entry)) {
        PlaceSentGroup(O, files, name, entry);
        return;
    }
    TLumoMsg message;

    // Up to the sending, a failure concerns this file alone: it is logged, the
    // file's group stays untouched, and the next file follows.
    bool ready = false;
    const bool checked = Reported([&] {
        if (!Exists(F))
            return;  // gone since the folder was listed
        Compose(S, O, Files::ChangeFileExt(name, ""), message);
        // Such a file would hold up the server's other files; it goes the
        // failure way instead.
        if (const std::string problem = send::RecipientProblem(message.SendTo); !problem.empty()) {
            LogObjectError(F, problem);
            PlaceGroup(O, files, name, false);
            return;
        }
        std::string target;
        PlanOutcome(O, files, name, true, target);
        ready = true;
    });
    if (!checked || !ready)
        return;

    const bool ran = Smtp->SendTheMessage(message);
    // A message stopped by shut-down was neither accepted nor refused: its
    // group stays for the next cycle.
    if (!ran || StopRequested())
        return;
    if (Smtp->Failed()) {
        ReportStatus(Smtp->LastReplyText());
        Reported([&] { PlaceGroup(O, files, name, false); });
        return;
    }
    journal_->Add(entry);
    ++SendCount;
    PlaceSentGroup(O, files, name, entry);
}

void thSmtpThread::PlaceSentGroup(const stOutBox& O, send::OutboxFiles& files, const std::string& name,
                                  const std::string& entry)
{
    // An outbox with no rule that renames or moves a sent file leaves it where
    // it stood: its entry stays, so the same file is not sent again each cycle.
    const std::string path = entry.substr(0, entry.find('\0'));
    if (Reported([&] { PlaceGroup(O, files, name, true); }) && SentEntry(path) != entry)
        journal_->Remove(entry);
}

void thSmtpThread::Compose(const stServer& S, const stOutBox& O, const std::string& base, TLumoMsg& message)
{
    message.TextEncoding = O.TextB64 ? teBase64 : te8Bit;
    message.AttachedFiles.Clear();
    message.UserName = S.Login;
    message.From = S.SenderAddr;

    const std::string basePath = send::JoinPath(O.Dir, base + ".");
    LastPath = basePath;
    message.SendTo = ComposePart(send::TargetPart(O), basePath, dataSet_);
    message.Subject = ComposePart(send::SubjectPart(O), basePath, dataSet_);
    if (send::CutToLength(message.Subject, send::kMaxSubjectBytes))
        LogObjectError(basePath + O.SubjectExt, "A tárgy túl hosszú, csak az első " +
                                                    std::to_string(send::kMaxSubjectBytes) + " bájtja megy el.");
    message.Text = mail::msgtext::SplitText(ComposePart(send::BodyPart(O), basePath, dataSet_));

    // Each attachment is read straight from its companion file and travels
    // under its configured name: no copy is made, so none can be left behind
    // or take the place of another file, and two attachments of the same name
    // each keep their own bytes.
    std::vector<stNamePair> pairs;
    for (const stAttachment& A : O.Attachments) {
        const std::string source = basePath + A.Ext;
        LastPath = source;
        CheckAttachment(source);
        TAttachedFile& file = message.AttachedFiles.Add(source);
        file.FileName = Files::ExtractFileName(A.Name);
        file.MimeType = lumo_GetMIMEType(file.FileName);
        if (O.PreservFileName)
            pairs.push_back({base + "." + A.Ext, file.FileName});
    }
    send::AppendPreservedNames(message, pairs);
}

std::vector<send::FileMove> thSmtpThread::PlanOutcome(const stOutBox& O, const send::OutboxFiles& files,
                                                      const std::string& name, bool sent, std::string& target)
{
    const bool move = sent ? O.OkMoveToDir : O.ErrMoveToDir;
    target = move ? TargetFolder(sent ? O.OkMoveDirRoot : O.ErrMoveDirRoot, sent ? O.OkMoveDirType : O.ErrMoveDirType)
                  : std::string();
    return send::PlanGroup(files.Group(name), RenameSteps(O, sent), target, LastPath);
}

void thSmtpThread::PlaceGroup(const stOutBox& O, send::OutboxFiles& files, const std::string& name, bool sent)
{
    if (!sent)
        Host().Count(app::Tally::Failed);
    std::string target;
    const std::vector<send::FileMove> moves = PlanOutcome(O, files, name, sent, target);
    send::MoveGroup(moves, target, fileOps_, LastPath);
    files.Moved(files.Group(name), moves);
}

std::string thSmtpThread::TargetFolder(const std::string& root, enDirType type) const
{
    // Without a root the group would land in the working folder.
    if (root.empty())
        throw QorvFileExcept(709, QorvErrPos("SmtpThread", "thSmtpThread::TargetFolder"), StrVector(root));
    return app::DatedFolder(root, type, CycleStart);
}

bool thSmtpThread::Reported(const std::function<void()>& work)
{
    return Worker::Reported(work, [this](const QorvExceptBase&) { return LastPath; });
}

void thSmtpThread::ShowFiles()
{
    Synchronize([this] {
        Host().View().SetCounter(app::MainView::Counter::SmtpMails, SendTotal);
        Host().View().SetCounter(app::MainView::Counter::SmtpMail, SendCount);
        Host().View().SetProgress(app::MainView::Progress::Send, 0, ServerFiles, ServerHandled);
    });
}

void thSmtpThread::SyncProgress()
{
    Synchronize([this] { Host().View().SetProgress(app::MainView::Progress::Send, 0, ServerFiles, ServerHandled); });
}
