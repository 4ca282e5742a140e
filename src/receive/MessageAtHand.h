#pragma once

#include "mail/LumoMsg.h"
#include "receive/Mailbox.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace receive {

// The message being handled: as listed, its number on the server, its
// ordinal in the cycle, and its full text, fetched once when first asked
// for. Identification, storing and foreign handling take it as an argument.
class MessageAtHand {
public:
    // Fetches the whole message; nothing after a failure, which the fetch
    // has reported.
    using Fetch = std::function<std::optional<TLumoMsg>(std::uint16_t number)>;

    MessageAtHand(ListedMessage& listed, std::string ordinal, Fetch fetch);

    std::uint16_t Number() const { return listed_.Number; }
    // The decimal ordinal of the message in the cycle ("1" for the first).
    const std::string& Ordinal() const { return ordinal_; }
    const ListedMessage& Listed() const { return listed_; }

    // The listed headers until the full message is loaded, then the full message.
    TLumoMsg& Message() { return full_ ? *full_ : listed_.Headers; }
    // Loads the full message unless it is loaded; false when the fetch
    // failed (a later call tries again).
    bool Load();
    bool Loaded() const { return full_.has_value(); }
    // The loaded message's text as one string, every line ended by CR LF.
    const std::string& BodyText() const { return bodyText_; }

private:
    ListedMessage& listed_;
    std::string ordinal_;
    Fetch fetch_;
    std::optional<TLumoMsg> full_;
    std::string bodyText_;
};

}  // namespace receive
