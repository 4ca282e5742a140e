#include "receive/ImapMailbox.h"

#include "mail/LumoIMAP.h"

#include <algorithm>
#include <limits>

namespace receive {

ImapMailbox::ImapMailbox(std::unique_ptr<TLumoIMAP> client) : client_(std::move(client)) {}

ImapMailbox::~ImapMailbox() = default;

void ImapMailbox::Open(const MailboxAccount& account)
{
    client_->Host = account.Host;
    client_->Port = account.Port;
    client_->UserId = account.User;
    client_->UserPasswd = account.Password;
    client_->SetTls(account.Tls);
    readOnly_ = account.ReadOnly;
    if (!client_->Connect())
        throw MailboxOpenError("Sikertelen IMAP kapcsolódás. A szerver nem válaszol.", client_->LastReplyText());
    if (!client_->Login())
        throw MailboxOpenError("Sikertelen IMAP bejelentkezés.", {});
}

std::vector<ListedMessage> ImapMailbox::List()
{
    if (readOnly_)
        client_->ExamineFolder("INBOX");
    else
        client_->SelectFolder("INBOX");
    TLumoMsgList list;
    client_->RetrieveAllMessagesOnlyHeaders(list);
    const int count = std::min(list.Count(), static_cast<int>(std::numeric_limits<std::uint16_t>::max()));
    std::vector<ListedMessage> listed(static_cast<std::size_t>(count));
    // Without UIDVALIDITY a UID names nothing lasting.
    bool uids = client_->UidValidity() != 0;
    for (int i = 0; i < count && !client_->Failed(); ++i) {
        ListedMessage& message = listed[static_cast<std::size_t>(i)];
        message.Number = static_cast<std::uint16_t>(i + 1);
        message.Headers = std::move(list.Items(i));
        message.Size = message.Headers.Size;
        if (uids) {
            const std::uint32_t uid = client_->GetUID(message.Number);
            uids = uid != 0;
            if (uids)
                message.Identity = std::to_string(client_->UidValidity()) + "." + std::to_string(uid);
        }
    }
    // A BAD reply closes the connection without raising; the list is then
    // incomplete, which counts as an error of listing.
    if (client_->Failed())
        throw platform::Error("A levelek listázása sikertelen: " + client_->LastReplyText());
    return listed;
}

std::optional<TLumoMsg> ImapMailbox::Fetch(std::uint16_t number)
{
    TLumoMsg message;
    if (!client_->RetrieveMessage(number, message) || !HasText(message))
        return std::nullopt;
    return message;
}

bool ImapMailbox::MarkDeleted(std::uint16_t number)
{
    return client_->DeleteMessage(number);
}

void ImapMailbox::Commit()
{
    client_->Expunge();
}

void ImapMailbox::Close()
{
    client_->Disconnect();
}

void ImapMailbox::Interrupt()
{
    client_->Socket().Interrupt();
}

}  // namespace receive
