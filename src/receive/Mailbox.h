#pragma once

#include "app/Config.h"
#include "app/SignIn.h"
#include "mail/LumoMsg.h"
#include "platform/ByteStream.h"
#include "platform/PlatformError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace receive {

// One message of the server's listing: its number, size and lasting name,
// nothing more, so that a listing of tens of thousands of messages stays
// small.
struct MailboxEntry {
    std::uint16_t Number = 0;  // the server's message number, 1 for the first listed
    std::int32_t Size = 0;     // in octets, as the server reports it
    // The server's lasting name for the message, when it gives one: the POP3
    // UIDL, or the IMAP UIDVALIDITY and UID as "uidvalidity.uid". Empty
    // otherwise.
    std::string Identity;
};

// One message as the server lists it, with its header block.
struct ListedMessage {
    std::uint16_t Number = 0;
    std::int32_t Size = 0;
    TLumoMsg Headers;  // the parsed header block, without body or attachments
    std::string Identity;
    // The server's reply when it would not give the message's headers; such
    // a message is left alone, as nothing about it is known.
    std::optional<std::string> Refusal;
};

// Where and as whom a mailbox is reached.
struct MailboxAccount {
    std::string Host;
    std::string Port;  // decimal
    std::string User;
    std::string Password;
    platform::TlsSettings Tls;
    // Only look: the IMAP folder is opened read-only, so that neither a fetch
    // nor anything else changes it.
    bool ReadOnly = false;
    app::SignIn Auth{};  // the sign-in method and token
};

// A connection or sign-in that failed; what() is the status text, Reason()
// what the connection said (the TLS failure, for instance).
class MailboxOpenError : public platform::Error {
public:
    MailboxOpenError(const std::string& status, std::string reason, bool signIn = false)
        : platform::Error(status), reason_(std::move(reason)), signIn_(signIn)
    {
    }
    const std::string& Reason() const { return reason_; }
    // The connection stood; the sign-in failed.
    bool SignIn() const { return signIn_; }

private:
    std::string reason_;
    bool signIn_;
};

// What the deletions at the end of a session came to.
struct Committed {
    // The server confirmed the removal (POP3 QUIT, IMAP EXPUNGE); false
    // after a refusal or no answer: the deletions may not have taken effect.
    bool Confirmed = false;
    std::vector<std::uint16_t> Refused;  // numbers whose deletion the server refused
};

// What the receive worker needs of a mail server, whatever its protocol.
// Call order: Open; List; then, part by part in list order, LoadHeaders,
// Prefetch, Fetch and MarkDeleted by the numbers of the list; Commit; Close.
// Messages are addressed only by the numbers of the list, and nothing is
// removed before Commit, so the numbers stay valid to the end. Dropping a
// mailbox without Commit (or closing it without Commit) ends the connection
// and removes nothing.
//
// The calls let an adapter do many messages per round trip: LoadHeaders asks
// for a part's headers together, Prefetch announces the full texts that
// will be fetched so that they are all asked for at once, and the deletions
// go out together at Commit, after the caller has made everything stored
// durable. No message's text is held between calls.
//
// Connection failures raise platform::Error (platform::SocketError from the
// connection) with the text for the status line.
class Mailbox {
public:
    virtual ~Mailbox() = default;

    // Connects, encrypts as account.Tls asks and signs in. Raises
    // MailboxOpenError with "Sikertelen ... kapcsolódás. A szerver nem
    // válaszol." or "Sikertelen ... bejelentkezés.".
    virtual void Open(const MailboxAccount& account) = 0;
    // Every message in server order, without headers; at most 65535, as
    // message numbers are 16-bit. A refused listing raises platform::Error.
    virtual std::vector<MailboxEntry> List() = 0;
    // The listed messages of a part of the list with their headers, in the
    // same order; a message whose headers the server refuses carries the
    // refusal. Raises platform::Error when the connection is gone.
    virtual std::vector<ListedMessage> LoadHeaders(std::span<const MailboxEntry> part) = 0;
    // The messages whose full texts the caller will fetch next, in this
    // order (a few dozen at most). A hint: Fetch works without it, and a
    // message announced but not fetched costs only its transfer.
    virtual void Prefetch(const std::vector<std::uint16_t>& numbers) = 0;
    // The whole message with that number, parsed. Nothing when the server
    // refuses or sends no text: an empty answer is never taken for a message.
    virtual std::optional<TLumoMsg> Fetch(std::uint16_t number) = 0;
    // Marks the message for removal at Commit; nothing goes to the server yet.
    virtual void MarkDeleted(std::uint16_t number) = 0;
    // Deletes the marked messages and removes them (POP3 DELE and QUIT,
    // which also ends the session; IMAP STORE and EXPUNGE).
    virtual Committed Commit() = 0;
    // The sign-in Open chose ("SCRAM-SHA-256", "USER/PASS", ...).
    virtual std::string SignInMechanism() const { return {}; }
    // The text of the server's last reply, to say why a call failed.
    virtual std::string LastReply() const = 0;
    // Ends the session politely (IMAP LOGOUT).
    virtual void Close() = 0;
    // Wakes a call blocked on the server, from any thread; the call fails.
    virtual void Interrupt() = 0;
};

// Whether a fetched message holds anything at all (header lines, text or
// attachments): an answer without the message's text is no message.
bool HasText(const TLumoMsg& message);

// What names a message lastingly in the receive journal: its Identity, or
// for a server that gives none a digest of its header block and size.
std::string LastingName(const ListedMessage& message);

// The mailbox of server S over POP3 or IMAP4 (S.IMAP4). With a stream, the
// client talks through it instead of a socket (tests script a server there).
std::unique_ptr<Mailbox> MakeMailbox(const stServer& S, std::unique_ptr<platform::ByteStream> stream = nullptr);

}  // namespace receive
