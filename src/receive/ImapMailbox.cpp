#include "receive/ImapMailbox.h"

#include "mail/LumoIMAP.h"

namespace receive {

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
    readOnly_ = account.ReadOnly;
    if (!client_->Connect())
        throw MailboxOpenError("Sikertelen IMAP kapcsolódás. A szerver nem válaszol.", client_->LastReplyText());
    if (!client_->Login())
        throw MailboxOpenError("Sikertelen IMAP bejelentkezés.", client_->SignInError(), true);
}

std::vector<ListedMessage> ImapMailbox::List()
{
    if (readOnly_)
        client_->ExamineFolder("INBOX");
    else
        client_->SelectFolder("INBOX");
    const int count = client_->MsgCount();
    std::vector<ListedMessage> listed(static_cast<std::size_t>(count));
    for (int i = 0; i < count && !client_->Failed(); ++i) {
        ListedMessage& message = listed[static_cast<std::size_t>(i)];
        message.Number = static_cast<std::uint16_t>(i + 1);
        if (client_->RetrieveMessageOnlyHeaders(message.Number, message.Headers))
            message.Size = message.Headers.Size;
        else
            message.Refusal = client_->LastReplyText();
    }
    // Without UIDVALIDITY a UID names nothing lasting.
    bool uids = client_->UidValidity() != 0;
    for (ListedMessage& message : listed) {
        if (!uids || client_->Failed())
            break;
        if (message.Refusal)
            continue;
        const std::uint32_t uid = client_->GetUID(message.Number);
        uids = uid != 0;
        if (uids)
            message.Identity = std::to_string(client_->UidValidity()) + "." + std::to_string(uid);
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

bool ImapMailbox::Commit()
{
    return client_->Expunge();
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

}  // namespace receive
