#pragma once

#include "receive/Mailbox.h"

#include <deque>

class TLumoIMAP;

namespace receive {

// A mailbox over IMAP4, the folder INBOX: listed with one FETCH of every
// message's UID and RFC822.SIZE, named by UIDVALIDITY and UID; the headers
// of a part with one UID FETCH of BODY.PEEK[HEADER], the texts announced
// with one UID FETCH of BODY.PEEK[] (PEEK: the fetch sets no \Seen flag),
// taken one by one as they arrive; the deletions with one UID STORE of
// +FLAGS.SILENT (\Deleted) at Commit, then EXPUNGE; LOGOUT closes. UIDs keep
// naming the meant message even when another client removes messages
// meanwhile; a server that gives no UIDs is addressed by message numbers. A
// read-only account opens INBOX with EXAMINE.
class ImapMailbox final : public Mailbox {
public:
    explicit ImapMailbox(std::unique_ptr<TLumoIMAP> client);
    ~ImapMailbox() override;

    void Open(const MailboxAccount& account) override;
    std::vector<MailboxEntry> List() override;
    std::vector<ListedMessage> LoadHeaders(std::span<const MailboxEntry> part) override;
    void Prefetch(const std::vector<std::uint16_t>& numbers) override;
    std::optional<TLumoMsg> Fetch(std::uint16_t number) override;
    void MarkDeleted(std::uint16_t number) override;
    Committed Commit() override;
    void Close() override;
    std::string SignInMechanism() const override;
    std::string LastReply() const override;
    void Interrupt() override;

private:
    // How the server knows the message: its UID, or its number.
    std::uint32_t Address(std::uint16_t number) const;
    std::string SetOf(const std::vector<std::uint16_t>& numbers) const;
    std::uint64_t SizeOf(std::uint16_t number) const;
    // The text of the next answer of the running fetch for that message,
    // passing over the answers before it; nothing when the fetch ends first.
    std::optional<std::string> TakeFetched(std::uint16_t number);
    // Reads the rest of a running fetch.
    void Drain();
    [[noreturn]] void ListingFailed() const;

    std::unique_ptr<TLumoIMAP> client_;
    bool readOnly_ = false;
    bool byUid_ = false;
    std::vector<MailboxEntry> entries_;  // by number - 1
    std::vector<std::uint32_t> uids_;    // by number - 1
    std::deque<std::uint16_t> ahead_;    // texts asked for and not taken yet
    std::size_t setSize_ = 0;            // messages of the last set asked for
    std::vector<std::uint16_t> marked_;
};

}  // namespace receive
