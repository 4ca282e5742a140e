#pragma once

#include "mail/LumoMsg.h"
#include "mail/LumoSocketClient.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

enum class TSessionState { Authorization, Transaction };

// A blocking POP3 client (RFC 1939). Call order: Connect; when Failed() is
// false, Login (USER and PASS; with AuthMethod set, CAPA and AUTH, RFC 5034,
// or USER and PASS where the choice falls on them); when that gives true, Init; then the retrieve and delete
// operations in any order; finally Disconnect. Rejected commands go through
// the error path: Failed() is set, the connection is closed and OnError is
// raised with the component, one of the codes below and the server's text.
// A refused TOP or RETR of a retrieve is the exception: it raises OnError and
// sets Failed() but keeps the connection, for the other messages.
// Connection failures (also a time-out) raise OnError with the stream and the
// system's error code and then platform::SocketError to the caller, except in
// Connect, which only sets Failed().
class TLumoPOP : public mail::TLumoSocketClient {
public:
    // Error codes of rejected commands.
    static constexpr std::int32_t kLoginRejected = 2001;     // USER or PASS
    static constexpr std::int32_t kDeleteRejected = 2003;    // DELE
    static constexpr std::int32_t kRetrieveRejected = 2004;  // RETR or TOP of a retrieve
    static constexpr std::int32_t kStatusRejected = 2006;    // STAT or UIDL

    using TOnBeforeRetrieve = std::function<void(void* sender, std::uint16_t MsgIndex)>;
    using TOnDeleteEvent = std::function<void(void* sender, std::uint16_t MsgIndex)>;

    std::string UserId;
    std::string UserPasswd;
    std::uint16_t RetrieveProgressStep = 10;  // per cent between two progress events
    bool GetUIDLsOnRetrieve = false;
    TNotifyEvent OnDisconnect;
    TOnBeforeRetrieve OnBeforeRetrieve;
    TNotifyEvent OnAfterRetrieve;
    TOnCodeProgressEvent OnRetrieveProgress;
    TOnDeleteEvent OnDelete;

    TLumoPOP();
    explicit TLumoPOP(std::unique_ptr<platform::ByteStream> stream);

    void Connect();
    bool Login();
    void Init();
    bool RetrieveMessageExt(std::uint16_t number, bool headersOnly, TLumoMsg& message);
    bool RetrieveMessage(std::uint16_t number, TLumoMsg& message);
    bool RetrieveMessageOnlyHeaders(std::uint16_t number, TLumoMsg& message);
    int RetrieveAllMessagesExt(TLumoMsgList& list, bool headersOnly);
    int RetrieveAllMessages(TLumoMsgList& list);
    int RetrieveAllMessagesOnlyHeaders(TLumoMsgList& list);
    std::string GetUIDL(std::uint32_t number);
    void DeleteMessage(std::uint16_t number);
    // Sends QUIT and closes the connection; true when the server confirmed
    // QUIT, and with it the deletions, within at most ten seconds and a few
    // milliseconds per deleted message.
    bool Disconnect();

    // Batched work for a receiver that lists and fetches many messages: what
    // the server can do, whole-mailbox listings and commands sent without
    // waiting for each reply.

    // Asks the server's capabilities (CAPA, RFC 2449) after the login; true
    // when it offers PIPELINING. A server without CAPA offers nothing.
    bool QueryPipelining();
    // Every message's unique id from one "UIDL", indexed by number - 1 up to
    // MsgCount (ids the server does not give stay empty); nothing when the
    // server refuses UIDL, which is optional and no failure.
    std::optional<std::vector<std::string>> ListUIDLs();
    // Every message's size from one "LIST", indexed by number - 1 up to
    // MsgCount; nothing (error path taken) when the server refuses it.
    std::optional<std::vector<std::uint64_t>> ListSizes();
    // Sends the commands at once, in one write; their replies are then read
    // in order with ReadStatus (and ReadText). Only for a server that offers
    // PIPELINING, or for one command.
    void SendCommands(const std::vector<std::string>& commands);
    // Reads the status line of the next reply, within the time a command
    // moving announcedBytes is allowed; true when it is positive. A negative
    // reply leaves the connection open.
    bool ReadStatus(std::uint64_t announcedBytes = 0);
    // The text of the multi-line reply whose positive status was just read,
    // un-stuffed, each line ended by CR LF; a text above the message limit
    // ends the connection.
    std::string ReadText();
    // DELE for each number, pipelined when asked; the numbers the server
    // refused, whose messages stay. A refusal does not end the session.
    std::vector<std::uint16_t> DeleteMessages(const std::vector<std::uint16_t>& numbers, bool pipelined);

    TSessionState SessionState() const { return sessionState_; }
    const std::string& LastReplyStatus() const { return lastReplyStatus_; }
    const std::string& LastReplyText() const { return lastReplyText_; }
    std::uint16_t MsgCount() const { return msgCount_; }
    // Messages not yet seen, from LAST; equal to MsgCount when the server has no LAST.
    std::uint16_t NewMsgCount() const { return newMsgCount_; }

private:
    // CAPA, then STLS and the handshake; throws platform::SocketError after
    // the error path when the server does not offer or refuses it.
    void UpgradeToTls();
    // Sends a command and starts its deadline, longer by the size of a
    // message it fetches.
    void SendCommand(const std::string& command, std::uint64_t announcedBytes = 0);
    // Reads one status line into text and sets the reply status and text
    // from it: positive only with "+OK".
    void ReadReply(std::string& text);
    // The lines of a multi-line reply up to its ".", un-stuffed.
    std::vector<std::string> ReadMultiLine();
    // The lines of a whole-mailbox listing, "number value", handed on one by
    // one as they arrive; at most cap bytes in all.
    void ReadListing(std::uint64_t cap, const std::function<void(std::uint16_t number, std::string_view value)>& each);
    // The number at a word of the last reply text; absent when the word is
    // missing. Anything but a number up to 2^31 - 1 ends the connection.
    std::uint64_t ReplyNumber(std::size_t word, std::uint64_t absent, const char* what);
    // One answer of the server within AUTH: "+ " and a challenge, or the status line.
    mail::sasl::ServerTurn ReadSaslTurn();
    // Sends a command and reads its reply; true when the reply is positive.
    bool Command(const std::string& command, std::string& reply);
    void ProtocolFailed(std::int32_t code);
    void SocketFailed(int errorCode, const std::string& text) override;
    TNotifyEvent& DisconnectEvent() override { return OnDisconnect; }
    void RequireConnection(const char* message) const;
    void ReportProgress(std::uint16_t percent);

    TSessionState sessionState_ = TSessionState::Authorization;
    std::string lastReplyStatus_;
    std::string lastReplyText_;
    std::uint16_t msgCount_ = 0;
    std::uint16_t newMsgCount_ = 0;
    std::set<std::uint16_t> deleted_;
};
