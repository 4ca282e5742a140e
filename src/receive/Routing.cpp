/*
 * Chooses where a listed message goes. Identify tries the server's inboxes in order, builds the
 * key each rule compares (body text, sender key or subject) and returns the first inbox that
 * KeyMatches accepts. NeedsText answers from the settings, or else from a headers-only Identify.
 */
#include "receive/Routing.h"

#include "datacoders/MailCodeDecode.h"
#include "receive/Identification.h"

namespace receive {

const stInBox* Identify(const stServer& S, MessageAtHand& message)
{
    MailCodeDecode decoder;
    for (const stInBox& B : S.InBoxes) {
        std::string K;
        switch (B.IdentFrom) {
        case ifBody:
            if (!message.Load())
                continue;  // a later body rule tries the fetch again
            K = message.BodyText();
            break;
        case ifSender:
            K = SenderKey(message.Message().From);
            break;
        default:
            SenderKey(message.Message().From);  // subject rules lower-case the sender too
            K = message.Message().Subject;
            break;
        }
        if (KeyMatches(B, K, decoder))
            return &B;
    }
    return nullptr;
}

bool NeedsText(const stServer& S, ListedMessage& listed)
{
    if (S.ForeignHanding == fhMoveTo)
        return true;
    for (const stInBox& B : S.InBoxes)
        if (B.IdentFrom == ifBody)
            return true;
    // Its loader gives nothing, so Load fails here and only subject and sender rules can match.
    MessageAtHand headersOnly(listed, {}, [](std::uint16_t) { return std::nullopt; });
    return Identify(S, headersOnly) != nullptr;
}

}  // namespace receive
