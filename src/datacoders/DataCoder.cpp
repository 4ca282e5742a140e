/*
 * Implements the keyed coder. Encode appends a key-reduced decimal checksum, XOR-chains the bytes
 * starting from the key's low byte and packs them with IniCoder::Pack7. Decode undoes these steps
 * in reverse order and accepts the text only when the recomputed checksum matches. Ok records the
 * result of the last call, and a zero Key makes both directions pass texts through unchanged.
 */
#include "datacoders/DataCoder.h"

#include "textcoders/IniCoder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t kChecksumBytes = 4;
constexpr std::size_t kShortestCoded = 5;  // an empty text coded

std::int32_t ParseLikeAtol(const std::string& text)
{
    constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), kMax + 1);
    return static_cast<std::int32_t>(negative ? -value : std::min(value, kMax));
}

void ChainXor(std::string& buffer, unsigned char first)
{
    unsigned char previous = first;
    for (char& c : buffer) {
        const auto plain = static_cast<unsigned char>(c);
        // Each output byte is its plain byte XOR the previous plain byte, and the first is XORed
        // with the key byte: key 7 and "AB" give 'A'^7, then 'B'^'A'.
        c = static_cast<char>(plain ^ previous);
        previous = plain;
    }
}

void UnchainXor(std::string& buffer, unsigned char first)
{
    unsigned char previous = first;
    for (char& c : buffer) {
        // Chains on the recovered plain byte, not the coded one, so that it mirrors ChainXor.
        const auto plain = static_cast<unsigned char>(static_cast<unsigned char>(c) ^ previous);
        c = static_cast<char>(plain);
        previous = plain;
    }
}

}  // namespace

DataCoder::DataCoder(const std::string& keyText)
{
    SetKey(keyText);
}

bool DataCoder::SetKey(const std::string& keyText)
{
    Key = ParseLikeAtol(keyText);
    return true;
}

std::uint32_t DataCoder::Checksum(std::string_view bytes) const
{
    const std::uint64_t modulus = static_cast<std::uint64_t>(std::llabs(Key));
    if (modulus == 0)
        return 0;
    std::uint64_t r = 0;
    const auto addDigit = [&](unsigned digit) {
        // The reduction happens before a digit is appended, so the last digit stays unreduced: key
        // 7 and "A" (65) give 6, then 65.
        if (r >= modulus)
            r %= modulus;
        r = r * 10 + digit;
    };
    for (const char c : bytes) {
        const unsigned byte = static_cast<unsigned char>(c);
        if (byte >= 100)
            addDigit(byte / 100);
        if (byte >= 10)
            addDigit(byte / 10 % 10);
        addDigit(byte % 10);
    }
    return static_cast<std::uint32_t>(r);
}

std::string DataCoder::Encode(std::string plain)
{
    Ok = true;
    if (Key == 0)
        return plain;
    const std::uint32_t sum = Checksum(plain);
    for (std::size_t i = 0; i < kChecksumBytes; ++i)
        plain.push_back(static_cast<char>((sum >> (8 * i)) & 0xFF));
    ChainXor(plain, static_cast<unsigned char>(Key));
    return IniCoder::Pack7(plain);
}

std::string DataCoder::Decode(std::string coded)
{
    if (Key == 0) {
        Ok = true;
        return coded;
    }
    Ok = false;
    // Anything shorter than a coded empty text cannot hold the packed checksum.
    if (coded.size() < kShortestCoded)
        return {};
    std::string plain = IniCoder::Unpack7(coded);
    if (plain.size() < kChecksumBytes)
        return {};
    UnchainXor(plain, static_cast<unsigned char>(Key));
    const std::size_t n = plain.size() - kChecksumBytes;
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < kChecksumBytes; ++i)
        stored |= std::uint32_t{static_cast<unsigned char>(plain[n + i])} << (8 * i);
    plain.resize(n);
    if (stored != Checksum(plain))
        return {};
    Ok = true;
    return plain;
}
