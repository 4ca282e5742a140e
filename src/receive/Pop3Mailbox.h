#pragma once

#include "receive/Mailbox.h"

class TLumoPOP;

namespace receive {

// A mailbox over POP3: listed with TOP n 0 per message, named by UIDL where
// the server has it, fetched with RETR, marked with DELE; QUIT commits.
class Pop3Mailbox final : public Mailbox {
public:
    explicit Pop3Mailbox(std::unique_ptr<TLumoPOP> client);
    ~Pop3Mailbox() override;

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
    std::unique_ptr<TLumoPOP> client_;
};

}  // namespace receive
