/*
 * Turns names from a message into file names that stay in their folder, and turns text into log
 * text that stays on one line; both use one test for control bytes.
 */
#include "receive/SafeName.h"

#include <algorithm>
#include <cstdio>

namespace receive {

namespace {

bool IsControl(unsigned char c)
{
    return c < 32 || c == 127;
}

// The byte count, at most limit, that ends on a whole UTF-8 character.
std::size_t WholeCharacters(const std::string& text, std::size_t limit)
{
    std::size_t cut = std::min(limit, text.size());
    // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut lands before a lead byte.
    // For "aé" (61 C3 A9) with limit 2, the cut at A9 moves back to 1 and keeps "a".
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

std::string Shortened(const std::string& name)
{
    if (name.size() <= kMaxStoredNameBytes)
        return name;
    const std::size_t dot = name.rfind('.');
    // An extension is kept only while it is short enough to leave a stem.
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    const std::string stem = name.substr(0, name.size() - extension.size());
    // The stem gets the room the extension leaves. A 300-byte name ending in ".pdf" keeps 196 stem
    // bytes, 200 in all; a name with no dot, or with an extension over 16 bytes, is simply cut at
    // 200.
    return stem.substr(0, WholeCharacters(stem, kMaxStoredNameBytes - extension.size())) + extension;
}

}  // namespace

std::string SafeFileName(const std::string& name, const std::string& fallback)
{
    const std::size_t slash = name.rfind('/');
    std::string plain = slash == std::string::npos ? name : name.substr(slash + 1);
    std::erase_if(plain, [](char c) { return IsControl(static_cast<unsigned char>(c)); });
    // Tested after the control bytes are gone, so a name made only of control bytes, or one ending
    // in "/", also takes the fallback.
    if (plain.empty() || plain == "." || plain == "..")
        plain = fallback;
    return Shortened(plain);
}

std::string Printable(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        if (IsControl(static_cast<unsigned char>(c))) {
            char escaped[8];
            // Each control byte becomes four characters, for example LF (10) becomes \x0A; the
            // buffer holds those four and the terminator.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace receive
