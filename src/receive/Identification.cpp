/*
 * Extracts a sender's address key and tests a key against an inbox's prefix and encoded
 * identifier.
 */
#include "receive/Identification.h"

namespace receive {

std::string SenderKey(std::string& from)
{
    for (char& c : from)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const std::size_t open = from.find('<');
    if (open == std::string::npos)
        return from;
    const std::size_t close = from.find('>');
    if (close != std::string::npos && close > open)
        return from.substr(open + 1, close - open - 1);
    return from.substr(open + 1);
}

bool KeyMatches(const stInBox& B, std::string K, MailCodeDecode& decoder)
{
    if (K.empty())
        return false;
    const std::string& P = B.IdentPrefix;
    std::size_t p = 0;
    if (!P.empty()) {
        const std::size_t at = K.find(P);
        if (at == std::string::npos)
            return false;
        if (B.IdentString.empty())
            return true;
        p = at + P.size();
    }
    if (B.IdentString.empty())
        return false;
    // The first occurrence of the prefix must stand at the very beginning.
    if (p != P.size())
        return false;
    K.erase(0, p);
    decoder.Decode(K, B.IdentCoded, B.IdentIniKey);
    return K.compare(0, B.IdentString.size(), B.IdentString) == 0;
}

}  // namespace receive
