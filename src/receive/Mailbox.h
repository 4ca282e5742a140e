#pragma once

#include "app/Config.h"
#include "app/SignIn.h"
#include "mail/LumoMsg.h"
#include "platform/ByteStream.h"
#include "platform/PlatformError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace receive {

// One message as the server lists it.
struct ListedMessage {
    std::uint16_t Number = 0;  // the server's message number, 1 for the first listed
    std::int32_t Size = 0;     // in octets, as the server reports it
    TLumoMsg Headers;          // the parsed header block, without body or attachments
    // The server's lasting name for the message, when it gives one: the POP3
    // UIDL, or the IMAP UIDVALIDITY and UID as "uidvalidity.uid". Empty
    // otherwise.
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

// What the receive worker needs of a mail server, whatever its protocol.
// Call order: Open; List; then Fetch and MarkDeleted by the numbers of the
// list, in any order; Commit; Close. Messages are addressed only by the
// numbers of the list, and nothing is removed before Commit, so the numbers
// stay valid to the end. Dropping a mailbox without Commit (or closing it
// without Commit) ends the connection and removes nothing.
//
// Each call speaks for itself and keeps no message between calls, so that an
// adapter may list, fetch and delete several messages per round trip.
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
    // Every message by its headers, in server order; at most 65535, as
    // message numbers are 16-bit. A refused listing raises platform::Error.
    virtual std::vector<ListedMessage> List() = 0;
    // The whole message with that number, parsed. Nothing when the server
    // refuses or sends no text: an empty answer is never taken for a message.
    virtual std::optional<TLumoMsg> Fetch(std::uint16_t number) = 0;
    // Marks the message for removal at Commit; false when the server refuses.
    virtual bool MarkDeleted(std::uint16_t number) = 0;
    // Removes the marked messages (POP3 QUIT, which also ends the session;
    // IMAP EXPUNGE). False when the server did not confirm it (a refusal, no
    // answer): the deletions may not have taken effect.
    virtual bool Commit() = 0;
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
