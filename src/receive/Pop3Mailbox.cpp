/*
 * Adapts a POP3 client to Mailbox. Open configures the client, signs in and then learns whether
 * pipelining is offered. List keeps every message's size by number for later reads. Prefetch sends
 * RETRs ahead and queues their numbers in ahead_, so Fetch and Drain must consume replies in
 * exactly that order. Drain runs before LoadHeaders and Commit send anything, so leftover RETR
 * replies are never read as replies to other commands. Deletions wait in marked_ until Commit.
 */
#include "receive/Pop3Mailbox.h"

#include "mail/LumoPOP3.h"

#include <algorithm>
#include <limits>

namespace receive {

namespace {

// Clamps the server's 64-bit size to the int32 range: 3,000,000,000 becomes 2,147,483,647.
std::int32_t ListedSize(std::uint64_t size)
{
    return static_cast<std::int32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Pop3Mailbox::Pop3Mailbox(std::unique_ptr<TLumoPOP> client) : client_(std::move(client))
{
}

Pop3Mailbox::~Pop3Mailbox() = default;

void Pop3Mailbox::Open(const MailboxAccount& account)
{
    client_->Host = account.Host;
    client_->Port = account.Port;
    client_->UserId = account.User;
    client_->UserPasswd = account.Password;
    client_->SetTls(account.Tls);
    app::ApplySignIn(account.Auth, *client_);
    client_->Connect();
    if (client_->Failed())
        throw MailboxOpenError("Sikertelen POP3 kapcsolódás. A szerver nem válaszol.", client_->LastReplyText());
    // Only this failure sets the sign-in flag, telling the caller that the connection itself
    // stood.
    if (!client_->Login())
        throw MailboxOpenError("Sikertelen POP3 bejelentkezés.", client_->SignInError(), true);
    client_->Init();
    // The capabilities can change with the login (RFC 2449), so they are
    // asked for after it.
    if (client_->Connected())
        pipelining_ = client_->QueryPipelining();
}

std::vector<MailboxEntry> Pop3Mailbox::List()
{
    if (!client_->Connected())
        throw platform::Error("A levelek listázása sikertelen: " + client_->LastReplyText());
    // Without UIDL, each entry's Identity stays empty; LIST alone sets the count.
    const std::optional<std::vector<std::string>> ids = client_->ListUIDLs();
    const std::optional<std::vector<std::uint64_t>> sizes = client_->ListSizes();
    if (!sizes)
        throw platform::Error("A levelek listázása sikertelen: " + client_->LastReplyText());
    sizes_ = *sizes;
    std::vector<MailboxEntry> entries(sizes_.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].Number = static_cast<std::uint16_t>(i + 1);
        entries[i].Size = ListedSize(sizes_[i]);
        if (ids)
            entries[i].Identity = (*ids)[i];
    }
    return entries;
}

std::vector<ListedMessage> Pop3Mailbox::LoadHeaders(std::span<const MailboxEntry> part)
{
    // Unread replies from an earlier Prefetch would otherwise be taken for the TOP replies.
    Drain();
    std::vector<ListedMessage> listed(part.size());
    const auto command = [&](std::size_t i) { return "TOP " + std::to_string(part[i].Number) + " 0"; };
    // With pipelining, all TOP commands go out first and the loop only reads replies; without it,
    // each command is sent right before its reply is read.
    if (pipelining_) {
        std::vector<std::string> commands;
        for (std::size_t i = 0; i < part.size(); ++i)
            commands.push_back(command(i));
        client_->SendCommands(commands);
    }
    for (std::size_t i = 0; i < part.size(); ++i) {
        ListedMessage& message = listed[i];
        message.Number = part[i].Number;
        message.Size = part[i].Size;
        message.Identity = part[i].Identity;
        if (!pipelining_)
            client_->SendCommands({command(i)});
        // A refused TOP keeps the server's reply and leaves the headers empty.
        if (!client_->ReadStatus()) {
            message.Refusal = client_->LastReplyText();
            continue;
        }
        message.Headers.SetRawHeaderText(client_->ReadText());
        message.Headers.Size = message.Size;
    }
    return listed;
}

void Pop3Mailbox::Prefetch(const std::vector<std::uint16_t>& numbers)
{
    // Without pipelining, or with nothing to announce or no connection, this does nothing and
    // Fetch sends each RETR itself.
    if (!pipelining_ || numbers.empty() || !client_->Connected())
        return;
    std::vector<std::string> commands;
    for (const std::uint16_t number : numbers)
        commands.push_back("RETR " + std::to_string(number));
    client_->SendCommands(commands);
    ahead_.insert(ahead_.end(), numbers.begin(), numbers.end());
}

std::optional<TLumoMsg> Pop3Mailbox::Fetch(std::uint16_t number)
{
    if (!client_->Connected())
        throw platform::Error("Not connected.");
    // Replies come in the order the commands went: those of messages the
    // caller passed over go first.
    while (!ahead_.empty() && ahead_.front() != number) {
        const std::uint16_t skipped = ahead_.front();
        ahead_.pop_front();
        TakeRetrieved(skipped);
    }
    if (ahead_.empty())
        client_->SendCommands({"RETR " + std::to_string(number)});
    else
        ahead_.pop_front();
    return TakeRetrieved(number);
}

std::optional<TLumoMsg> Pop3Mailbox::TakeRetrieved(std::uint16_t number)
{
    // The listed size, or 0 for an unlisted number, goes with the status read.
    if (!client_->ReadStatus(SizeOf(number)))
        return std::nullopt;  // one message the server will not give; the session goes on
    TLumoMsg message;
    message.SetRawMailText(client_->ReadText());
    message.Size = static_cast<std::int32_t>(std::min<std::uint64_t>(SizeOf(number), INT32_MAX));
    // An answer with no headers, text or attachments counts as a failed fetch.
    if (!HasText(message))
        return std::nullopt;
    return message;
}

void Pop3Mailbox::Drain()
{
    while (!ahead_.empty() && client_->Connected()) {
        const std::uint16_t number = ahead_.front();
        ahead_.pop_front();
        if (client_->ReadStatus(SizeOf(number)))
            client_->ReadText();
    }
    // If the connection drops midway, the remaining numbers are discarded unread.
    ahead_.clear();
}

std::uint64_t Pop3Mailbox::SizeOf(std::uint16_t number) const
{
    // Numbers are 1-based; 0 or a number past the listing gives 0.
    return number >= 1 && number <= sizes_.size() ? sizes_[number - 1u] : 0;
}

void Pop3Mailbox::MarkDeleted(std::uint16_t number)
{
    marked_.push_back(number);
}

Committed Pop3Mailbox::Commit()
{
    Committed result;
    // Without a connection, nothing is deleted: Confirmed stays false, Refused stays empty and the
    // marks are kept.
    if (!client_->Connected())
        return result;
    // Pending RETR replies must be consumed before the DELE replies are read.
    Drain();
    result.Refused = client_->DeleteMessages(marked_, pipelining_);
    marked_.clear();
    // The QUIT result alone decides whether the deletions count as confirmed.
    result.Confirmed = client_->Disconnect();
    return result;
}

std::string Pop3Mailbox::SignInMechanism() const
{
    return client_->SignInMechanism();
}

std::string Pop3Mailbox::LastReply() const
{
    return client_->LastReplyText();
}

void Pop3Mailbox::Close()
{
    // QUIT has ended the session.
}

void Pop3Mailbox::Interrupt()
{
    // Interrupting the socket wakes any blocked read, so the pending call fails.
    client_->Socket().Interrupt();
}

}  // namespace receive
