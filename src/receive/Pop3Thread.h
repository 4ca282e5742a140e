#pragma once

#include "app/Clock.h"
#include "app/Config.h"
#include "app/Worker.h"
#include "receive/CycleValues.h"
#include "receive/ForeignMail.h"
#include "receive/StagedFiles.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QorvExceptBase;
class TLumoIMAP;
class TLumoMsg;
class TLumoMsgList;
class TLumoPOP;

// The receive worker of one connection cycle. For every server in turn it
// connects over POP3 or IMAP4 (the IMAP4 server on POP3Port too), lists the
// messages by their headers, routes each to the first inbox that identifies
// it or treats it as foreign mail, stores matched messages into their inbox
// folders and deletes handled messages on the server. After each server it
// meets the send worker; after the last one it starts the processes the
// stored messages asked for, each once. A cycle abandoned on an error starts
// none.
//
// Nothing is lost and nothing lands out of place:
// - a message is deleted only once every file stored for it is complete and
//   on the disk. Its files are written under temporary names, flushed, and
//   then named; if any of them fails, none is left under a final name and
//   the message stays on the server for the next cycle. An existing file is
//   never replaced: a numbered variant is used and logged.
// - a full message that cannot be fetched (an error or a refusal) is never
//   stored or copied; the message stays.
// - names that come from a message are reduced to plain file names inside
//   the inbox folder, with a log line.
// - one message that cannot be stored or copied (also a foreign message the
//   rebuilding refuses) is logged and left on the server, and the next
//   message follows.
// - message numbers are 16-bit: at most the first 65535 listed messages of
//   a server are handled in one cycle, each by its own number.
class thPop3Thread : public app::Worker {
public:
    using PopFactory = std::function<std::unique_ptr<TLumoPOP>(const stServer&)>;
    using ImapFactory = std::function<std::unique_ptr<TLumoIMAP>(const stServer&)>;
    using ProcessStarter = std::function<void(const std::string& name)>;

    // What a test replaces; empty members mean the real thing.
    struct Options {
        PopFactory Pop;
        ImapFactory Imap;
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
    void ConnectAndLogin(const stServer& S);
    void HandleMessage(const stServer& S, int i);
    // The first inbox of S whose rule identifies message i, or null.
    const stInBox* Identify(const stServer& S, int i);
    // Stores message i into B; true when every file is in place.
    bool StoreMatched(int i, const stInBox& B);
    void StageAttachments(TLumoMsg& message, const stInBox& B, const std::string& base,
                          receive::StagedFiles& files);
    // True when message i is to be deleted on the server.
    bool HandleForeign(const stServer& S, int i);
    bool CopyForeign(const stServer& S, int i);
    // Fetches the whole of message i; false (reported) when that fails.
    bool RetrieveFull(int i);
    void DeleteOnServer(const stServer& S, int i);
    TLumoMsg& Message(int i);

    bool SyncListed();
    bool SyncMsgStep();
    void SyncStatus();
    void SyncRunProcesses();
    // The status line and the log.
    void ReportStatus(const std::string& text);
    // The log only.
    void LogText(const std::string& text);
    void LogObjectError(const std::string& object, const std::string& errorText);
    // The foundation library's error in the log; a system error of a file
    // names its file as the object.
    void LogError(const QorvExceptBase& e);

    std::unique_ptr<TLumoIMAP> Imap;  // the client of the server being handled, if IMAP4
    std::unique_ptr<TLumoPOP> Pop;    // the client of the server being handled, if POP3
    std::unique_ptr<TLumoMsgList> List;
    std::string StatusText;
    bool ConnFailed = false;
    std::int32_t MsgCount = 0;
    std::int64_t MsgSize = 0;  // wide, so that huge mailboxes cannot overflow it
    std::map<std::string, enProcCallType> ProcessMap;

    receive::CycleValues Cycle;
    std::string MsgOrdinal;
    bool BodyLoaded = false;
    std::string BodyText;

    const app::Clock& clock_;
    Options options_;
    receive::CycleTempFolder tempFolder_;
};
