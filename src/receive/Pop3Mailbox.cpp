#include "receive/Pop3Mailbox.h"

#include "mail/LumoPOP3.h"

namespace receive {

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
    if (!client_->Login())
        throw MailboxOpenError("Sikertelen POP3 bejelentkezés.", client_->SignInError(), true);
    client_->Init();
}

std::vector<ListedMessage> Pop3Mailbox::List()
{
    const int count = client_->MsgCount();
    std::vector<ListedMessage> listed(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ListedMessage& message = listed[static_cast<std::size_t>(i)];
        message.Number = static_cast<std::uint16_t>(i + 1);
        if (client_->RetrieveMessageOnlyHeaders(message.Number, message.Headers)) {
            message.Size = message.Headers.Size;
            continue;
        }
        // Any other refusal has closed the connection: the list is then
        // incomplete, which counts as an error of listing.
        if (!client_->Connected())
            throw platform::Error("A levelek listázása sikertelen: " + client_->LastReplyText());
        message.Refusal = client_->LastReplyText();
    }
    for (ListedMessage& message : listed) {
        if (message.Refusal)
            continue;
        const std::optional<std::string> uidl = client_->QueryUIDL(message.Number);
        if (!uidl)
            break;  // a server without UIDL
        message.Identity = *uidl;
    }
    return listed;
}

std::optional<TLumoMsg> Pop3Mailbox::Fetch(std::uint16_t number)
{
    TLumoMsg message;
    if (!client_->RetrieveMessage(number, message) || !HasText(message))
        return std::nullopt;
    return message;
}

bool Pop3Mailbox::MarkDeleted(std::uint16_t number)
{
    client_->DeleteMessage(number);
    return !client_->Failed();
}

bool Pop3Mailbox::Commit()
{
    return client_->Disconnect();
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
    client_->Socket().Interrupt();
}

}  // namespace receive
