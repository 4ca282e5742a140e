#pragma once

// A message at hand without a server: the listed headers, and a full message
// that the fetch gives (or not), counting the fetches.

#include "FakeMailServer.h"

#include "receive/MessageAtHand.h"

#include <optional>
#include <string>

namespace receivetest {

struct MessageFixture {
    // full: the whole message text; nullopt makes every fetch fail.
    MessageFixture(const std::string& headers, std::optional<std::string> full, std::uint16_t number = 1)
        : full_(std::move(full))
    {
        listed.Number = number;
        listed.Headers.SetRawMailText(headers);
    }

    receive::MessageAtHand AtHand(const std::string& ordinal = "7")
    {
        return receive::MessageAtHand(listed, ordinal, [this](std::uint16_t number) -> std::optional<TLumoMsg> {
            fetched.push_back(number);
            if (!full_)
                return std::nullopt;
            TLumoMsg message;
            message.SetRawMailText(*full_);
            return message;
        });
    }

    receive::ListedMessage listed;
    std::vector<std::uint16_t> fetched;

private:
    std::optional<std::string> full_;
};

// The header block of a message text.
inline std::string HeadersOf(const std::string& message)
{
    return message.substr(0, message.find("\r\n\r\n") + 4);
}

}  // namespace receivetest
