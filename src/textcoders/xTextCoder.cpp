/*
 * Turns each byte, XORed with a key byte chosen by its position, into two letters counted from
 * 'A', low nibble first, and turns each letter pair back the same way. Decode(Encode(t)) therefore
 * gives t again.
 */
#include "textcoders/xTextCoder.h"

#include <utility>

xTextCoder::xTextCoder(std::string key) : Key(std::move(key))
{
    // The padding ensures that all ten positions KeyByte reads exist, so a short or empty key
    // never indexes past its end.
    if (Key.size() < kKeyLength)
        Key.resize(kKeyLength, '\0');
}

unsigned char xTextCoder::KeyByte(std::size_t position) const
{
    // Position 0 uses key byte 1, and position 9 wraps to key byte 0. The pattern repeats every
    // ten bytes.
    return static_cast<unsigned char>(Key[(position + 1) % kKeyLength]);
}

std::string xTextCoder::Encode(std::string text)
{
    std::string result;
    result.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned x = static_cast<unsigned char>(text[i]) ^ KeyByte(i);
        result += static_cast<char>('A' + (x & 15));
        result += static_cast<char>('A' + (x >> 4));
    }
    return result;
}

std::string xTextCoder::Decode(std::string text)
{
    std::string result;
    result.reserve((text.size() + 1) / 2);
    for (std::size_t j = 0; 2 * j < text.size(); ++j) {
        const unsigned lo = static_cast<unsigned char>(text[2 * j]);
        // An odd text pairs its last letter with a zero byte.
        const unsigned hi = 2 * j + 1 < text.size() ? static_cast<unsigned char>(text[2 * j + 1]) : 0;
        // Letters outside A-P still give a byte: the unsigned subtraction wraps, and the mask
        // keeps the low eight bits.
        const unsigned byte = ((hi - 65u) * 16u + (lo - 65u)) & 0xFFu;
        result += static_cast<char>(byte ^ KeyByte(j));
    }
    return result;
}
