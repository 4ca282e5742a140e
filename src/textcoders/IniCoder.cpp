/*
 * Reversible keyed coding with two checks. Encode appends the plain text's checksum as four
 * characters, XOR-chains the bytes, XORs in the key text, packs seven bits per byte, and appends a
 * checksum of the packed bytes. Decode undoes these steps in reverse order and gives an empty text
 * when either check fails. A key of zero makes both directions pass the text through unchanged
 * with Ok true.
 */
#include "textcoders/IniCoder.h"

#include <cstddef>
#include <cstdlib>
#include <utility>

namespace {

constexpr std::uint32_t kBase = 94;
constexpr std::uint32_t kBase2 = kBase * kBase;
constexpr std::uint32_t kBase3 = kBase2 * kBase;
constexpr std::size_t kCheckLength = 4;
// The coded form of an empty text: one packed group of four bytes plus its
// group byte, and the outer check text.
constexpr std::size_t kShortestCoded = 9;

unsigned char Byte(const std::string& s, std::size_t i)
{
    return static_cast<unsigned char>(s[i]);
}

}  // namespace

IniCoder::IniCoder(const std::string& keyText)
{
    SetKey(keyText);
}

bool IniCoder::SetKey(const std::string& keyText)
{
    // strtol reads like atol but saturates instead of overflowing, and a
    // saturated value is out of range anyway.
    const long value = std::strtol(keyText.c_str(), nullptr, 10);
    // A rejected key is stored as zero, so the coder then passes text through unchanged.
    if (value < 0 || value > kMaxKey) {
        Key = 0;
        return false;
    }
    Key = static_cast<std::int32_t>(value);
    return true;
}

std::string IniCoder::KeyText(std::uint32_t n)
{
    std::string text(kCheckLength, '\0');
    // Four base-94 digits, most significant first, each offset by 32; for example, n = 100 gives
    // digits 0, 0, 1, 6, which is " " " " "!" "&".
    text[0] = static_cast<char>(static_cast<unsigned char>(n / kBase3 + 32));
    text[1] = static_cast<char>((n % kBase3) / kBase2 + 32);
    text[2] = static_cast<char>((n % kBase2) / kBase + 32);
    text[3] = static_cast<char>(n % kBase + 32);
    return text;
}

std::uint32_t IniCoder::Checksum(const std::string& buffer, std::size_t n) const
{
    if (Key == 0)
        return 0;
    const auto key = static_cast<std::uint32_t>(Key);
    std::uint32_t r = 0;
    // Reads the decimal digits of the bytes as one long number modulo the key, reducing before
    // each digit so r stays small; byte 65 feeds 6 then 5.
    const auto addDigit = [&](unsigned digit) {
        if (r >= key)
            r %= key;
        r = r * 10 + digit;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned byte = Byte(buffer, i);
        if (byte >= 100)
            addDigit(byte / 100);
        if (byte >= 10)
            addDigit(byte / 10 % 10);
        addDigit(byte % 10);
    }
    return r;
}

void IniCoder::ChainXor(std::string& buffer) const
{
    // Each output byte is the plain byte XOR the previous plain byte, starting from the key's low
    // byte; UnchainXor follows the recovered bytes to invert it.
    unsigned char previous = static_cast<unsigned char>(Key % 256);
    for (char& c : buffer) {
        const auto plain = static_cast<unsigned char>(c);
        c = static_cast<char>(plain ^ previous);
        previous = plain;
    }
}

void IniCoder::UnchainXor(std::string& buffer) const
{
    unsigned char previous = static_cast<unsigned char>(Key % 256);
    for (char& c : buffer) {
        const auto plain = static_cast<unsigned char>(static_cast<unsigned char>(c) ^ previous);
        c = static_cast<char>(plain);
        previous = plain;
    }
}

void IniCoder::XorKeyText(std::string& buffer) const
{
    const std::string k = KeyText(static_cast<std::uint32_t>(Key));
    const std::size_t n = buffer.size();
    if (n < kCheckLength - 1)
        return;
    // The key text is XORed at every offset, so a byte can be hit up to four times; the pattern
    // depends only on the key and the length, so applying it twice restores the buffer.
    for (std::size_t i = 0; i + kCheckLength <= n; ++i)
        for (std::size_t j = 0; j < kCheckLength; ++j)
            buffer[i + j] = static_cast<char>(Byte(buffer, i + j) ^ static_cast<unsigned char>(k[j]));
}

std::string IniCoder::Pack7(const std::string& buffer)
{
    const std::size_t n = buffer.size();
    std::string packed;
    packed.reserve(n + n / 7 + 1);
    unsigned group = 1;
    std::size_t inGroup = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned x = Byte(buffer, i);
        // The upper seven bits go out with the high bit set; the low bits collect in group, whose
        // leading 1 stays above them as a marker.
        packed += static_cast<char>((x >> 1) | 128u);
        group = (group << 1) | (x & 1u);
        if (++inGroup == 7) {
            packed += static_cast<char>(group);
            group = 1;
            inGroup = 0;
        }
    }
    if (inGroup != 0)
        packed += static_cast<char>(group);
    return packed;
}

std::string IniCoder::Unpack7(const std::string& buffer)
{
    const std::size_t length = buffer.size();
    std::string unpacked;
    unpacked.reserve(length);
    for (std::size_t start = 0; start < length; start += 8) {
        // The last group can be shorter: a partial group of three bytes yields four bytes.
        const std::size_t groupLength = length - start < 8 ? length - start : 8;
        const std::size_t dataBytes = groupLength - 1;
        const unsigned group = Byte(buffer, start + dataBytes);
        for (std::size_t i = 0; i < dataBytes; ++i) {
            const unsigned bit = (group >> (dataBytes - 1 - i)) & 1u;
            // Shifting left drops the set high bit, and the stored low bit is put back.
            unpacked += static_cast<char>(((static_cast<unsigned>(Byte(buffer, start + i)) << 1) & 0xFFu) | bit);
        }
    }
    return unpacked;
}

bool IniCoder::SameKeyText(const char* a, const char* b)
{
    for (std::size_t i = 0; i < kCheckLength; ++i) {
        // Stops equal at a shared zero byte.
        if (a[i] != b[i])
            return false;
        if (a[i] == '\0')
            return true;
    }
    return true;
}

std::string IniCoder::Encode(std::string plain)
{
    Ok = true;
    if (Key == 0)
        return plain;
    Ok = false;
    std::string buffer = std::move(plain);
    buffer += KeyText(Checksum(buffer, buffer.size()));
    ChainXor(buffer);
    XorKeyText(buffer);
    std::string coded = Pack7(buffer);
    coded += KeyText(Checksum(coded, coded.size()));
    Ok = true;
    return coded;
}

std::string IniCoder::Decode(std::string coded)
{
    Ok = true;
    if (Key == 0)
        return coded;
    Ok = false;
    const std::size_t m = coded.size();
    // Nine bytes is the shortest valid coded form; anything shorter fails.
    if (m < kShortestCoded)
        return {};
    const std::size_t packedLength = m - kCheckLength;
    // The outer check covers the packed bytes; the four characters after them must match.
    if (!SameKeyText(KeyText(Checksum(coded, packedLength)).c_str(), coded.data() + packedLength))
        return {};
    coded.resize(packedLength);
    std::string buffer = Unpack7(coded);
    XorKeyText(buffer);
    UnchainXor(buffer);
    const std::size_t plainLength = buffer.size() - kCheckLength;
    // The inner check covers the plain text, which came before its checksum when it was encoded.
    if (!SameKeyText(KeyText(Checksum(buffer, plainLength)).c_str(), buffer.data() + plainLength))
        return {};
    buffer.resize(plainLength);
    Ok = true;
    return buffer;
}
