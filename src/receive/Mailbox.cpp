#include "receive/Mailbox.h"

#include "mail/LumoIMAP.h"
#include "mail/LumoPOP3.h"
#include "receive/ImapMailbox.h"
#include "receive/Pop3Mailbox.h"

#include <algorithm>

namespace receive {

std::unique_ptr<Mailbox> MakeMailbox(const stServer& S, std::unique_ptr<platform::ByteStream> stream)
{
    if (S.IMAP4)
        return std::make_unique<ImapMailbox>(stream ? std::make_unique<TLumoIMAP>(std::move(stream))
                                                    : std::make_unique<TLumoIMAP>());
    return std::make_unique<Pop3Mailbox>(stream ? std::make_unique<TLumoPOP>(std::move(stream))
                                                : std::make_unique<TLumoPOP>());
}

bool HasText(const TLumoMsg& message)
{
    return !message.Headers.empty() || !message.Text.empty() || message.AttachedFiles.Count() > 0;
}

}  // namespace receive
