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

}  // namespace receive
