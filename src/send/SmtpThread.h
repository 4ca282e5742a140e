#pragma once

#include "app/Clock.h"
#include "app/Config.h"
#include "app/Journal.h"
#include "app/Worker.h"
#include "platform/DataSet.h"
#include "send/FileGroup.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLumoMsg;
class TLumoSMTP;

// The send worker of one connection cycle. For every server in turn it
// connects over SMTP, sends each file of the server's outboxes whose
// extension is the outbox's TargetExt as one message (recipient, subject and
// body composed from the file's sources, companion files attached under their
// configured names), and then renames and moves the file's group into the
// success or the failure folder. After each server it meets the receive
// worker.
//
// Nothing is lost and nothing is sent twice on purpose:
// - before a message goes out, everything about its file is checked: the
//   parts compose, the attachments are readable files, and the group can be
//   placed by the rename rules without replacing any file. A file that fails
//   here is logged and left untouched, and the next file follows.
// - a file's group is renamed or moved only after the server has accepted
//   the message (or refused it), and then as one: if any step fails, what
//   moved is moved back, so the group is either untouched in the outbox or
//   complete in its target. A failed move is logged and the next file
//   follows.
// - a file the server accepted is recorded in the send journal before its
//   group moves, and dropped once it has moved. A recorded file is never
//   sent again: a later cycle only moves its group (a kill before the move,
//   a success folder that could not be written).
// - a file whose recipient composes to an empty text, or to anything but
//   plain addresses (a line break, a zero byte, stray angle brackets), is not
//   sent; it goes the failure way (error renames and error move) with a log
//   line, and the next file follows.
// - a refused message sends its group the failure way; the transaction is
//   reset and the server's next file goes out on the same connection.
// A server without outboxes has nothing to send: it is not connected.
class thSmtpThread : public app::Worker {
public:
    // Makes the SMTP client for one server; tests give one with a scripted server.
    using SmtpFactory = std::function<std::unique_ptr<TLumoSMTP>(const stServer&)>;

    // What a test replaces; empty members mean the real thing.
    struct Options {
        SmtpFactory Smtp;
        send::GroupFileOps* FileOps = nullptr;
        std::string JournalPath;  // the send journal; empty: kJournalFile in the working folder
    };

    // The send journal in the agent folder: outgoing files the server has
    // accepted whose groups have not moved yet.
    static constexpr const char* kJournalFile = "Vendalorn.sent";

    // Runs on the UI thread and shows both counters (0) at once. The servers
    // are given through Servers before Start. The cycle's date folders come
    // from clock.
    thSmtpThread(app::WorkerHost& host, const app::Clock& clock);
    thSmtpThread(app::WorkerHost& host, const app::Clock& clock, Options options);
    ~thSmtpThread() override;

protected:
    void Execute() override;

private:
    void HandleServer(const stServer& S);
    void HandleOutBox(const stServer& S, const stOutBox& O);
    void HandleFile(const stServer& S, const stOutBox& O, send::OutboxFiles& files, const std::string& name);
    // Moves the group of a file the server accepted and drops its journal
    // entry; a failure is logged and the entry stays for the next cycle.
    void PlaceSentGroup(const stOutBox& O, send::OutboxFiles& files, const std::string& name, const std::string& entry);
    // Fills the message from the sources of the file with base name base.
    void Compose(const stServer& S, const stOutBox& O, const std::string& base, TLumoMsg& message);
    // Where the group goes for the outcome, checked without touching a file.
    std::vector<send::FileMove> PlanOutcome(const stOutBox& O, const send::OutboxFiles& files, const std::string& name,
                                            bool sent, std::string& target);
    void PlaceGroup(const stOutBox& O, send::OutboxFiles& files, const std::string& name, bool sent);
    std::string TargetFolder(const std::string& root, enDirType type) const;
    // Runs work with the worker's error reporting; a foundation-library
    // error names LastPath. False after an error.
    bool Reported(const std::function<void()>& work);

    // The counters and the send progress bar (the current server's files
    // handled of those found); the window is told at most every 50 ms while
    // files go, and at the end of each outbox.
    void ShowFiles();
    // The send progress bar alone, empty at the start of a server.
    void SyncProgress();

    std::int32_t SendTotal = 0;       // files found in the outboxes so far in the cycle
    std::int32_t SendCount = 0;       // messages sent so far in the cycle
    int ServerFiles = 0;              // files found in the current server's outboxes so far
    int ServerHandled = 0;            // of them sent or given up
    std::unique_ptr<TLumoSMTP> Smtp;  // the client of the server being handled

    app::LocalTime CycleStart;  // names the dated folders
    // The last path the worker formed for a file group, named in the log.
    std::string LastPath;

    const app::Clock& clock_;
    SmtpFactory smtpFactory_;
    send::SystemGroupFileOps systemFileOps_;
    send::GroupFileOps& fileOps_;
    std::string journalPath_;
    std::unique_ptr<app::Journal> journal_;
    // The data set of the "XML_DB_ENV" source; only this worker uses it.
    platform::DataSet dataSet_;
};
