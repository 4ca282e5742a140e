#pragma once

#include "receive/Mailbox.h"

#include <deque>

class TLumoPOP;

namespace receive {

// A mailbox over POP3: listed with one UIDL and one LIST, headers with
// TOP n 0, texts with RETR, deletions with DELE at Commit, then QUIT. When
// the server offers PIPELINING (RFC 2449) the TOP, RETR and DELE commands of
// a part go out together and their replies are read in order; otherwise one
// command waits for the reply of the one before.
class Pop3Mailbox final : public Mailbox {
public:
    explicit Pop3Mailbox(std::unique_ptr<TLumoPOP> client);
    ~Pop3Mailbox() override;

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
    // The full text of the RETR whose reply comes next; nothing after a
    // refusal (reported through the client's error event).
    std::optional<TLumoMsg> TakeRetrieved(std::uint16_t number);
    // Reads and drops the replies of RETRs sent ahead but not fetched.
    void Drain();
    std::uint64_t SizeOf(std::uint16_t number) const;

    std::unique_ptr<TLumoPOP> client_;
    bool pipelining_ = false;
    std::vector<std::uint64_t> sizes_;  // by number - 1
    std::deque<std::uint16_t> ahead_;   // RETRs sent whose replies are not read yet
    std::vector<std::uint16_t> marked_;
};

}  // namespace receive
