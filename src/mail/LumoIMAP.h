#pragma once

#include "mail/LumoMsg.h"
#include "mail/LumoSocketClient.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A blocking IMAP4 client. Call order: Connect; Login (LOGIN; with AuthMethod
// set, CAPABILITY and AUTHENTICATE, with SASL-IR where offered, or LOGIN where
// the choice falls on it); SelectFolder; the
// retrieve, delete and append operations; Expunge; Disconnect. Every command
// carries a tag of its own ("LUMO___1", "LUMO___2", ... over the lifetime of
// the component); a reply ends with the line that starts with that tag. A
// command succeeds when that line says OK; NO gives a plain false; BAD takes
// the error path: Failed() is set, the connection is closed and OnError is
// raised with the component, code 666 and the reply. Connection failures
// (also a time-out) raise OnError with the system's error code and then
// platform::SocketError to the caller, except in Connect.
class TLumoIMAP : public mail::TLumoSocketClient {
public:
    static constexpr std::int32_t kProtocolError = 666;

    using TOnBeforeRetrieve = std::function<void(void* sender, const std::string& Folder, std::uint16_t MsgIndex)>;
    using TOnDeleteEvent = std::function<void(void* Sender, const std::string& Folder, std::uint16_t MsgIndex)>;

    std::string UserId;
    std::string UserPasswd;
    TNotifyEvent OnDisconnect;
    TOnBeforeRetrieve OnBeforeRetrieve;
    TNotifyEvent OnAfterRetrieve;
    TOnDeleteEvent OnDelete;

    TLumoIMAP();
    explicit TLumoIMAP(std::unique_ptr<platform::ByteStream> stream);

    bool Connect();
    bool Login();
    // The name is sent as given: a name with blanks must be quoted by the caller.
    bool SelectFolder(const std::string& name);
    // As SelectFolder, read-only (EXAMINE): nothing in the folder changes,
    // not even the flags a fetch would set.
    bool ExamineFolder(const std::string& name);
    bool CreateFolder(const std::string& name);
    bool DeleteFolder(const std::string& name);
    // Flags the message as deleted; it goes at Expunge.
    bool DeleteMessage(std::uint16_t number);
    // The message's UID (FETCH number (UID)), or 0 when the server gives none.
    std::uint32_t GetUID(std::uint16_t number);
    bool Expunge();
    bool AppendMessage(const std::string& mailbox, const std::vector<std::string>& lines);
    bool RetrieveMessageExt(std::uint16_t number, bool headersOnly, TLumoMsg& message);
    bool RetrieveMessage(std::uint16_t number, TLumoMsg& message);
    bool RetrieveMessageOnlyHeaders(std::uint16_t number, TLumoMsg& message);
    // Retrieves messages 1 to MsgCount into the list; gives the number attempted.
    int RetrieveAllMessagesExt(TLumoMsgList& list, bool headersOnly);
    int RetrieveAllMessages(TLumoMsgList& list);
    int RetrieveAllMessagesOnlyHeaders(TLumoMsgList& list);
    void Disconnect();

    // Batched work for a receiver that lists and fetches many messages: one
    // FETCH for a set of messages, its answers taken one by one as they
    // arrive, so that no more than one message is held at a time.

    // One answer of a FETCH.
    struct Fetched {
        std::uint32_t Sequence = 0;
        std::uint32_t Uid = 0;            // 0 when the answer carries none
        std::uint64_t Size = 0;           // RFC822.SIZE, 0 when not asked for
        std::optional<std::string> Text;  // the first literal: a header block or a message
    };
    // Sends T " FETCH " set " " items, or with byUid T " UID FETCH ...";
    // announcedBytes is what it moves. The answers follow with NextFetched.
    void StartFetch(bool byUid, const std::string& set, const std::string& items, std::uint64_t announcedBytes);
    // The next answer of the running fetch; nothing once its tagged line has
    // come, and then FetchSucceeded tells whether it said OK (a BAD takes
    // the error path). Other untagged lines in between are passed over.
    std::optional<Fetched> NextFetched();
    bool Fetching() const { return fetching_; }
    bool FetchSucceeded() const { return fetchOk_; }
    // T " UID STORE " set " +FLAGS.SILENT (\Deleted)" (or without UID): the
    // set flagged for Expunge in one command, without an answer per message.
    bool FlagDeleted(bool byUid, const std::string& set);
    // The ascending numbers as a sequence set of RFC 3501: "1:3,7,9:12".
    static std::string SequenceSet(const std::vector<std::uint32_t>& numbers);

    // "LUMO___1" after an empty tag, otherwise the number after the prefix plus one.
    static std::string ImapGetNextTag(const std::string& currentTag);

    const std::string& SelectedFolder() const { return selectedFolder_; }
    const std::string& LastReplyText() const { return lastReplyText_; }
    const std::string& Tag() const { return tag_; }
    std::uint16_t MsgCount() const { return msgCount_; }
    std::uint16_t UnseenCount() const { return unseenCount_; }
    // The UIDVALIDITY the selected folder announced, or 0 when it gave none.
    std::uint32_t UidValidity() const { return uidValidity_; }

private:
    // A reply read to its tagged line; literals ({n} and n bytes) are read
    // whole, so message text can never end a reply early.
    struct Reply {
        std::string text;
        std::string taggedLine;
        std::optional<std::string> literal;  // the first literal, when kept apart
    };

    // CAPABILITY, STARTTLS, the handshake and CAPABILITY again. False when a
    // BAD reply took the error path; throws platform::SocketError after the
    // error path when the server does not offer or refuses the upgrade.
    bool UpgradeToTls();
    // Sends a command and starts its deadline, longer by the size of a
    // message it fetches.
    void SendCommand(const std::string& command, std::uint64_t announcedBytes = 0);
    // Reads to the tagged line and raises OnReceiveTextFromSocket with the
    // whole reply; with keepLiteral the first literal (a fetched message) is
    // kept apart from the text and the caller reports a shorter text itself.
    Reply ReadReply(bool keepLiteral = false);
    // Advances the tag, sends tag + " " + command and reads the reply into
    // LastReplyText. False after BAD (error path taken) or NO.
    bool Command(const std::string& command);
    // SELECT or EXAMINE, then the folder's counts.
    bool OpenFolder(const char* command, const std::string& name);
    bool IsOk(const Reply& reply) const;
    // One answer of the server within AUTHENTICATE: "+ " and a challenge, or the tagged line.
    mail::sasl::ServerTurn ReadSaslTurn();
    // The number after keyword (upper case) in the first untagged line of
    // the last reply that holds it, e.g. "* STATUS INBOX (MESSAGES 5)";
    // absent without such a line. Anything but a number up to max ends the
    // connection.
    std::uint64_t NumberAfter(std::string_view keyword, std::uint64_t absent, std::uint64_t max);
    void RequireConnection(const char* message) const;
    void ProtocolFailed();
    void SocketFailed(int errorCode, const std::string& text) override;
    TNotifyEvent& DisconnectEvent() override { return OnDisconnect; }

    std::string tag_;
    std::string selectedFolder_;
    std::string lastReplyText_;
    std::uint16_t msgCount_ = 0;
    std::uint16_t unseenCount_ = 0;
    std::uint32_t uidValidity_ = 0;
    bool fetching_ = false;
    bool fetchOk_ = false;
};
