#pragma once

#include "receive/Mailbox.h"

class TLumoIMAP;

namespace receive {

// A mailbox over IMAP4, the folder INBOX: listed with FETCH RFC822.HEADER per
// message, named by UIDVALIDITY and UID, fetched with FETCH RFC822, marked
// with the \Deleted flag; EXPUNGE commits and LOGOUT closes. A read-only
// account opens INBOX with EXAMINE.
class ImapMailbox final : public Mailbox {
public:
    explicit ImapMailbox(std::unique_ptr<TLumoIMAP> client);
    ~ImapMailbox() override;

    void Open(const MailboxAccount& account) override;
    std::vector<ListedMessage> List() override;
    std::optional<TLumoMsg> Fetch(std::uint16_t number) override;
    bool MarkDeleted(std::uint16_t number) override;
    bool Commit() override;
    void Close() override;
    std::string SignInMechanism() const override;
    std::string LastReply() const override;
    void Interrupt() override;

private:
    std::unique_ptr<TLumoIMAP> client_;
    bool readOnly_ = false;
};

}  // namespace receive
