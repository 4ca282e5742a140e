/*
 * Creates the POP3 or IMAP adapter for a server and supplies two helpers on parsed messages:
 * whether a fetched answer holds anything, and the name a listed message is kept under in the
 * journal.
 */
#include "receive/Mailbox.h"

#include "mail/LumoIMAP.h"
#include "mail/LumoPOP3.h"
#include "receive/ImapMailbox.h"
#include "receive/Pop3Mailbox.h"

#include <openssl/evp.h>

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

std::string LastingName(const ListedMessage& message)
{
    if (!message.Identity.empty())
        return message.Identity;
    // Without an Identity, the name is a SHA-256 of the size line and each header line, all ended
    // by CR LF, so two messages with equal size and headers get one name.
    std::string block = std::to_string(message.Size) + "\r\n";
    for (const std::string& line : message.Headers.Headers)
        block += line + "\r\n";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(block.data(), block.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "sha256:";
    // Each digest byte becomes two lowercase hex digits, high nibble first: 32 bytes give 64
    // characters after the prefix.
    for (unsigned int i = 0; i < length; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    return name;
}

}  // namespace receive
