#pragma once

#include "app/Clock.h"
#include "app/Config.h"
#include "app/Journal.h"
#include "app/Worker.h"
#include "receive/CycleValues.h"
#include "receive/ForeignMail.h"
#include "receive/Mailbox.h"
#include "receive/StagedFiles.h"
#include "receive/Storing.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

// The receive worker of one connection cycle. For every server in turn it
// opens the server's mailbox (POP3 or IMAP4; the IMAP4 server on POP3Port
// too), lists the messages by their headers, routes each to the first inbox
// that identifies it or treats it as foreign mail, stores matched messages
// into their inbox folders and deletes handled messages on the server. After
// each server it meets the send worker; after the last one it starts the
// processes the stored messages asked for, each once. A cycle abandoned on an
// error starts none. A server with no inbox whose foreign mail stays on the
// server (fhNone) has nothing to receive: it is not connected.
//
// Nothing is lost and nothing lands out of place:
// - a message is deleted only once every file stored for it is complete and
//   on the disk. Its files are written under temporary names, flushed, and
//   then named; if any of them fails, none is left under a final name and
//   the message stays on the server for the next cycle. An existing file is
//   never replaced: all files of the message take one numbered base, logged.
//   The final renames are announced in the journal first; at the start of a
//   cycle, renames a kill cut short are finished or undone, and temporary
//   files of dead agents are removed.
// - a full message that cannot be fetched (an error, a refusal, or an answer
//   without text) is never stored or copied; the message stays.
// - names that come from a message are reduced to plain file names inside
//   the inbox folder, with a log line.
// - one message that cannot be stored or copied (also a foreign message the
//   rebuilding refuses) is logged and left on the server, and the next
//   message follows.
// - a message is recorded in the receive journal once its files are in
//   place, before it is marked for deletion. A listed message the journal
//   holds was stored in an earlier cycle whose deletions did not take effect
//   (a kill, a stop, a QUIT without answer): it is deleted without being
//   stored again. Entries of messages the server no longer lists go.
// - one message the server refuses to give is logged and stays; the cycle
//   goes on and commits the deletions decided.
// - the files stored for a server are flushed to the disk at once (one
//   syncfs per folder written, then the journal) before its deletions go
//   to the server, all together at the end; when that fails, or the
//   connection was lost, nothing is deleted.
// - the messages are listed by number, size and lasting name, and then
//   handled part by part (a few dozen at a time): the part's headers are
//   asked for together, and the full texts the handling will need are
//   announced so that the mailbox asks for them at once. A message's text is
//   held only while it is handled. The window's counters follow at most
//   every 50 ms.
// - a stop while messages are handled lets the message at hand finish (at
//   most three seconds) and commits the deletions decided; before that, and
//   after the grace, the connection is cut at once.
// - message numbers are 16-bit: at most the first 65535 listed messages of
//   a server are handled in one cycle, each by its own number.
class thPop3Thread : public app::Worker {
public:
    using MailboxFactory = std::function<std::unique_ptr<receive::Mailbox>(const stServer&)>;
    using ProcessStarter = std::function<void(const std::string& name)>;

    // The receive journal in the agent folder: the messages whose files are
    // in place, by server and lasting name.
    static constexpr const char* kJournalFile = "Vendalorn.received";

    // What a test replaces; empty members mean the real thing.
    struct Options {
        MailboxFactory Mailbox;
        std::string JournalPath;  // the receive journal; empty: kJournalFile in the working folder
        receive::StoreFileOps* FileOps = nullptr;
        ProcessStarter StartProcess;
    };

    // Runs on the UI thread: resets the receive counters and shows them. The
    // servers are given through Servers before Start; the cycle's time stamp
    // comes from clock.
    thPop3Thread(app::WorkerHost& host, const app::Clock& clock);
    thPop3Thread(app::WorkerHost& host, const app::Clock& clock, Options options);
    ~thPop3Thread() override;

protected:
    void Execute() override;

private:
    // False when the cycle is abandoned.
    bool HandleServer(const stServer& S);
    // False (reported) when the mailbox could not be opened.
    bool Open(const stServer& S, receive::Mailbox& mailbox);
    // Handles the listed messages part by part; false when what was stored
    // could not be made durable, or the connection was lost: nothing may be
    // deleted then.
    bool HandleMessages(const stServer& S, receive::Mailbox& mailbox,
                        const std::vector<receive::MailboxEntry>& entries);
    // Where the part of the list that starts at at ends.
    static std::size_t PartEnd(const std::vector<receive::MailboxEntry>& entries, std::size_t at);
    // Flushes the files and journal entries of the server to the disk; false
    // (logged, the entries taken back) when that fails.
    bool MakeDurable();
    // Commits the deletions decided and reports what the server refused.
    void Commit(const stServer& S, receive::Mailbox& mailbox);
    void HandleMessage(const stServer& S, receive::Mailbox& mailbox, receive::ListedMessage& listed,
                       const std::string& entry);
    // The whole message; nothing (reported) when the fetch fails.
    std::optional<TLumoMsg> Fetch(receive::Mailbox& mailbox, std::uint16_t number);
    void DeleteOnServer(receive::Mailbox& mailbox, std::uint16_t number);

    // Finishes or undoes what a dead agent left in the journal and the folders.
    void ClearUp();

    bool SyncListed();
    // Counts one handled message and forms its ordinal; the window is told
    // at most every 50 ms (and by ShowSteps at the end of a server).
    void StepMessage();
    void ShowSteps();
    void SyncRunProcesses();

    std::int32_t MsgCount = 0;
    std::int64_t MsgSize = 0;  // wide, so that huge mailboxes cannot overflow it
    receive::ProcessMap ProcessMap;
    receive::CycleValues Cycle;
    std::string MsgOrdinal;
    std::int32_t handledBefore_ = 0;  // PopCount when the server was listed
    std::int32_t handled_ = 0;        // messages of the server handled so far
    std::int32_t shown_ = 0;          // of those, the ones the window shows
    bool connectionLost_ = false;

    const app::Clock& clock_;
    Options options_;
    receive::CycleTempFolder tempFolder_;
    std::unique_ptr<app::Journal> journal_;
    std::set<std::string> recorded_;  // journal entries added for the current server
    std::set<std::string> written_;   // folders written for the current server, not yet flushed
};
