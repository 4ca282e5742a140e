/*
 * Small string helpers for copying into caller buffers, ASCII lower-casing and trimming a path's
 * last part.
 */
#include "selvaro/Text.h"

#include <cstring>

namespace selvaro {

bool CopyToBuffer(std::string_view text, char* buffer)
{
    // Text of exactly kBufferSize bytes fails too, because the NUL needs one more byte.
    if (text.size() >= kBufferSize) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

std::string ToLowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

void CutAtLastSlash(std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash != std::string::npos)
        path.erase(slash);
}

}  // namespace selvaro
