/*
 * Wraps a listed message and fetches its full text once through the given callback, keeping that
 * message and its lines joined.
 */
#include "receive/MessageAtHand.h"

namespace receive {

MessageAtHand::MessageAtHand(ListedMessage& listed, std::string ordinal, Fetch fetch)
    : listed_(listed), ordinal_(std::move(ordinal)), fetch_(std::move(fetch))
{
}

bool MessageAtHand::Load()
{
    if (full_)
        return true;
    std::optional<TLumoMsg> full = fetch_(listed_.Number);
    // A failed fetch stores nothing, so a later Load retries.
    if (!full)
        return false;
    full_ = std::move(full);
    std::string text;
    for (const std::string& line : full_->Text)
        text += line + "\r\n";
    bodyText_ = std::move(text);
    return true;
}

}  // namespace receive
