#pragma once

#include "app/Config.h"
#include "datacoders/MailCodeDecode.h"

#include <string>

namespace receive {

// Lower-cases the ASCII letters of the sender text in place (the message's
// From, so later uses see it lower-cased) and gives the address key: the
// text after the first "<" up to a ">" that follows it (or to the end), or
// the whole text when there is no "<".
std::string SenderKey(std::string& from);

// Whether the key text K identifies inbox B: an empty key never does; with a
// prefix only, any key containing the prefix does; otherwise the prefix (if
// any) must stand at the very start of K, and the rest, decoded as B says,
// must begin with B's identifier. Byte-wise, case as configured.
bool KeyMatches(const stInBox& B, std::string K, MailCodeDecode& decoder);

}  // namespace receive
