/*
 * Drives an IMAP client through a receive cycle. List fixes each message's number, size and UID;
 * LoadHeaders, Prefetch and Fetch read streamed FETCH answers; Commit flags and expunges. A
 * running fetch is drained before LoadHeaders, Prefetch, Fetch's single request and Commit send
 * anything. ahead_ tracks the texts still expected, and Address maps a list number to what the
 * server is asked by, chosen through byUid_.
 */
#include "receive/ImapMailbox.h"

#include "mail/LumoIMAP.h"

#include <algorithm>
#include <limits>
#include <map>

namespace receive {

namespace {

// Message addresses per STORE command, so that no command line grows long
// however the UIDs are spread.
constexpr std::size_t kStoreChunk = 500;

}  // namespace

ImapMailbox::ImapMailbox(std::unique_ptr<TLumoIMAP> client) : client_(std::move(client))
{
}

ImapMailbox::~ImapMailbox() = default;

void ImapMailbox::Open(const MailboxAccount& account)
{
    client_->Host = account.Host;
    client_->Port = account.Port;
    client_->UserId = account.User;
    client_->UserPasswd = account.Password;
    client_->SetTls(account.Tls);
    app::ApplySignIn(account.Auth, *client_);
    // Stored before connecting, so that List can choose EXAMINE over SELECT.
    readOnly_ = account.ReadOnly;
    if (!client_->Connect())
        throw MailboxOpenError("Sikertelen IMAP kapcsolódás. A szerver nem válaszol.", client_->LastReplyText());
    if (!client_->Login())
        throw MailboxOpenError("Sikertelen IMAP bejelentkezés.", client_->SignInError(), true);
}

std::vector<MailboxEntry> ImapMailbox::List()
{
    if (readOnly_)
        client_->ExamineFolder("INBOX");
    else
        client_->SelectFolder("INBOX");
    if (client_->Failed())
        ListingFailed();
    const std::uint16_t count = client_->MsgCount();
    // Every slot is reset, so nothing of an earlier listing survives; number n sits at index n -
    // 1.
    entries_.assign(count, {});
    uids_.assign(count, 0);
    for (std::uint16_t n = 1; n <= count; ++n)
        entries_[n - 1u].Number = n;
    if (count == 0)
        return entries_;
    // Sizes and UIDs of the whole mailbox in one command, read answer by
    // answer.
    client_->StartFetch(false, "1:" + std::to_string(count), "(UID RFC822.SIZE)", 0);
    while (const std::optional<TLumoIMAP::Fetched> item = client_->NextFetched()) {
        // Answers outside 1..count are skipped. A zero size or UID in an answer leaves that slot
        // unchanged.
        if (item->Sequence < 1 || item->Sequence > count)
            continue;
        // Only what the answer carries: a flag change of another client may
        // come in between.
        MailboxEntry& entry = entries_[item->Sequence - 1];
        // Sizes above INT32_MAX are capped to fit the entry's 32-bit field.
        if (item->Size != 0)
            entry.Size = static_cast<std::int32_t>(
                std::min<std::uint64_t>(item->Size, std::numeric_limits<std::int32_t>::max()));
        if (item->Uid != 0)
            uids_[item->Sequence - 1] = item->Uid;
    }
    if (client_->Failed() || !client_->FetchSucceeded())
        ListingFailed();
    // UIDs are used only if every message got one; a single zero sends all addressing back to
    // numbers. With UIDVALIDITY 5 and UID 42 the identity is "5.42".
    byUid_ = std::none_of(uids_.begin(), uids_.end(), [](std::uint32_t uid) { return uid == 0; });
    // Without UIDVALIDITY a UID names nothing lasting.
    if (byUid_ && client_->UidValidity() != 0)
        for (std::size_t i = 0; i < entries_.size(); ++i)
            entries_[i].Identity = std::to_string(client_->UidValidity()) + "." + std::to_string(uids_[i]);
    return entries_;
}

std::vector<ListedMessage> ImapMailbox::LoadHeaders(std::span<const MailboxEntry> part)
{
    // Otherwise, leftover answers of a prefetch would be read as header answers.
    Drain();
    std::vector<std::uint16_t> numbers;
    for (const MailboxEntry& entry : part)
        numbers.push_back(entry.Number);
    std::map<std::uint32_t, std::string> blocks;
    if (!numbers.empty()) {
        client_->StartFetch(byUid_, SetOf(numbers), "(BODY.PEEK[HEADER])", 0);
        // Blocks are keyed by the address that was asked for, so the lookup below uses Address
        // too.
        while (std::optional<TLumoIMAP::Fetched> item = client_->NextFetched())
            if (item->Text)
                blocks[byUid_ ? item->Uid : item->Sequence] = std::move(*item->Text);
    }
    // A BAD reply closes the connection without raising; the list is then
    // incomplete, which counts as an error of listing.
    if (client_->Failed())
        ListingFailed();
    std::vector<ListedMessage> listed(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        ListedMessage& message = listed[i];
        message.Number = part[i].Number;
        message.Size = part[i].Size;
        message.Identity = part[i].Identity;
        // A message whose header did not come back gets the server's last reply as its refusal, in
        // place of headers.
        const auto block = blocks.find(Address(message.Number));
        if (block == blocks.end()) {
            message.Refusal = client_->LastReplyText();
            continue;
        }
        message.Headers.SetRawHeaderText(block->second);
        message.Headers.Size = message.Size;
    }
    return listed;
}

void ImapMailbox::Prefetch(const std::vector<std::uint16_t>& numbers)
{
    Drain();
    if (numbers.empty() || !client_->Connected())
        return;
    // The listed sizes of the set are summed and passed to the client with the request.
    std::uint64_t bytes = 0;
    for (const std::uint16_t number : numbers)
        bytes += SizeOf(number);
    client_->StartFetch(byUid_, SetOf(numbers), "(BODY.PEEK[])", bytes);
    // ahead_ keeps the caller's order, while the set sent to the server is sorted by address.
    ahead_.assign(numbers.begin(), numbers.end());
    setSize_ = numbers.size();
}

std::optional<TLumoMsg> ImapMailbox::Fetch(std::uint16_t number)
{
    if (!client_->Connected())
        throw platform::Error("Not connected.");
    std::optional<std::string> text;
    const bool announced = std::find(ahead_.begin(), ahead_.end(), number) != ahead_.end();
    if (announced)
        text = TakeFetched(number);
    // An announced message missing from a multi-message set is asked for alone. When it was the
    // only one asked for, the earlier answer stands and nothing is returned.
    if (!text && client_->Connected() && (!announced || setSize_ > 1)) {
        // Not announced, or not among the answers of a set: asked for alone.
        Drain();
        client_->StartFetch(byUid_, std::to_string(Address(number)), "(BODY.PEEK[])", SizeOf(number));
        ahead_.assign(1, number);
        setSize_ = 1;
        text = TakeFetched(number);
        Drain();
    }
    if (!text)
        return std::nullopt;
    TLumoMsg message;
    message.SetRawMailText(*text);
    // The size comes from the listing, capped at INT32_MAX, not from the length of the text.
    message.Size = static_cast<std::int32_t>(std::min<std::uint64_t>(SizeOf(number), INT32_MAX));
    if (!HasText(message))
        return std::nullopt;
    return message;
}

std::optional<std::string> ImapMailbox::TakeFetched(std::uint16_t number)
{
    const std::uint32_t address = Address(number);
    while (std::optional<TLumoIMAP::Fetched> item = client_->NextFetched()) {
        if (!item->Text)
            continue;  // a flag change, no text
        // For example, with ahead_ holding 3, 5, 7 and message 5 wanted: the answer for 3 pops 3,
        // and the answer for 5 pops 5 and is returned. An answer for a message not in ahead_
        // empties it.
        const std::uint32_t got = byUid_ ? item->Uid : item->Sequence;
        // Answers come in the order asked; those of messages passed over go.
        while (!ahead_.empty() && Address(ahead_.front()) != got)
            ahead_.pop_front();
        if (!ahead_.empty())
            ahead_.pop_front();
        if (got == address)
            return std::move(item->Text);
    }
    // The fetch ended without the message, so nothing it announced can still arrive.
    ahead_.clear();
    return std::nullopt;
}

void ImapMailbox::Drain()
{
    while (client_->Fetching() && client_->NextFetched()) {
    }
    ahead_.clear();
}

std::uint32_t ImapMailbox::Address(std::uint16_t number) const
{
    // Outside the listed range, or without UIDs, the number itself is the address.
    return byUid_ && number >= 1 && number <= uids_.size() ? uids_[number - 1u] : number;
}

std::string ImapMailbox::SetOf(const std::vector<std::uint16_t>& numbers) const
{
    std::vector<std::uint32_t> addresses;
    for (const std::uint16_t number : numbers)
        addresses.push_back(Address(number));
    std::sort(addresses.begin(), addresses.end());
    return TLumoIMAP::SequenceSet(addresses);
}

std::uint64_t ImapMailbox::SizeOf(std::uint16_t number) const
{
    return number >= 1 && number <= entries_.size() ? static_cast<std::uint64_t>(entries_[number - 1u].Size) : 0;
}

void ImapMailbox::MarkDeleted(std::uint16_t number)
{
    marked_.push_back(number);
}

Committed ImapMailbox::Commit()
{
    Committed result;
    if (!client_->Connected())
        return result;
    Drain();
    // For example, 1200 marked messages go out as STOREs of 500, 500 and 200. After the connection
    // drops, the remaining chunks are neither sent nor listed as refused.
    for (std::size_t at = 0; at < marked_.size() && client_->Connected(); at += kStoreChunk) {
        const std::vector<std::uint16_t> chunk(
            marked_.begin() + static_cast<std::ptrdiff_t>(at),
            marked_.begin() + static_cast<std::ptrdiff_t>(std::min(marked_.size(), at + kStoreChunk)));
        if (!client_->FlagDeleted(byUid_, SetOf(chunk)))
            result.Refused.insert(result.Refused.end(), chunk.begin(), chunk.end());
    }
    marked_.clear();
    // EXPUNGE is sent even when some STORE was refused; Confirmed reports only whether EXPUNGE
    // succeeded.
    result.Confirmed = client_->Connected() && client_->Expunge();
    return result;
}

std::string ImapMailbox::SignInMechanism() const
{
    return client_->SignInMechanism();
}

std::string ImapMailbox::LastReply() const
{
    return client_->LastReplyText();
}

void ImapMailbox::Close()
{
    client_->Disconnect();
}

void ImapMailbox::Interrupt()
{
    client_->Socket().Interrupt();
}

void ImapMailbox::ListingFailed() const
{
    throw platform::Error("A levelek listázása sikertelen: " + client_->LastReplyText());
}

}  // namespace receive
