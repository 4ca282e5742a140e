#include "mail/LumoCommandText.h"

#include "mail/LumoUtil.h"

#include <algorithm>
#include <string>

namespace {

bool IsPlainAddressByte(unsigned char c)
{
    return c > ' ' && c != 0x7f &&
           std::string_view("<>()[],;:\\\"@").find(static_cast<char>(c)) == std::string_view::npos;
}

bool IsPlainPart(std::string_view part)
{
    return !part.empty() && std::all_of(part.begin(), part.end(),
                                        [](char c) { return IsPlainAddressByte(static_cast<unsigned char>(c)); });
}

// A domain, or an address literal in square brackets ("[192.0.2.1]",
// "[IPv6:2001:db8::1]"), whose inside may hold colons.
bool IsDomain(std::string_view domain)
{
    if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']') {
        const std::string_view inside = domain.substr(1, domain.size() - 2);
        return std::all_of(inside.begin(), inside.end(),
                           [](char c) { return c == ':' || IsPlainAddressByte(static_cast<unsigned char>(c)); });
    }
    return IsPlainPart(domain);
}

// Each entry of the list is a bare address or a name followed by one
// address in angle brackets, and nothing but blanks stands between its ">"
// and the next comma: "a@x <b@y> c>" or "<a@x> <b@y>" would leave the reader
// of the header and the envelope with different addresses.
bool HasPlainBrackets(std::string_view list)
{
    enum { Outside, Inside, After } state = Outside;
    bool quoted = false;
    for (const char c : list) {
        if (state == Outside && c == '"')
            quoted = !quoted;
        if (quoted)
            continue;
        switch (state) {
        case Outside:
            if (c == '>')
                return false;
            if (c == '<')
                state = Inside;
            break;
        case Inside:
            if (c == '<')
                return false;
            if (c == '>')
                state = After;
            break;
        case After:
            if (c == ',')
                state = Outside;
            else if (c != ' ' && c != '\t')
                return false;
            break;
        }
    }
    return !quoted && state != Inside;
}

// Line ends around an entry are blanks of the list ("a@x,\r\nb@y", a file's
// last line end); inside an entry they are refused, and a zero byte anywhere.
bool HasLineEndsOnlyBetweenEntries(std::string_view list)
{
    if (list.find('\0') != std::string_view::npos)
        return false;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= list.size(); ++at) {
        if (at < list.size() && list[at] == '"')
            quoted = !quoted;
        if (at < list.size() && (quoted || list[at] != ','))
            continue;
        std::string_view entry = list.substr(start, at - start);
        while (!entry.empty() && static_cast<unsigned char>(entry.front()) <= ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= ' ')
            entry.remove_suffix(1);
        if (!lumo_IsOneLine(entry))
            return false;
        start = at + 1;
    }
    return true;
}

}  // namespace

bool lumo_IsOneLine(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool lumo_IsEnvelopeAddress(std::string_view address)
{
    const std::size_t at = address.find('@');
    return at != std::string_view::npos && IsPlainPart(address.substr(0, at)) && IsDomain(address.substr(at + 1));
}

bool lumo_IsMailbox(std::string_view text)
{
    return HasLineEndsOnlyBetweenEntries(text) && HasPlainBrackets(text) &&
           lumo_IsEnvelopeAddress(lumo_ExtractAddress(text, false));
}

bool lumo_AreEnvelopeAddresses(std::string_view list)
{
    if (!HasLineEndsOnlyBetweenEntries(list) || !HasPlainBrackets(list))
        return false;
    const std::vector<std::string> addresses = lumo_CleanUpAddresses(list);
    return std::all_of(addresses.begin(), addresses.end(),
                       [](const std::string& address) { return address.empty() || lumo_IsEnvelopeAddress(address); });
}
