#pragma once

#include "textcoders/BaseTextCoder.h"

#include <cstdint>
#include <string>

// The coder that enciphers the whole settings file. Its steps fix the stored
// format of that file byte for byte, so each is public and pinned by tests.
//
// Encode(plain): plain + KeyText(Checksum(plain)), chained XOR, XOR with the
// key text, packed into 7-bit groups, then KeyText(Checksum(packed)) appended.
// Decode reverses it and checks both checksums; a text that is too short or
// fails a check decodes to "" with IsOk() false. Key 0 passes text unchanged.
class IniCoder : public BaseTextCoder {
public:
    static constexpr std::int32_t kMaxKey = 78000000;

    // Takes the key as decimal text; an unacceptable key leaves Key at 0.
    explicit IniCoder(const std::string& keyText);

    std::string Encode(std::string plain) override;
    std::string Decode(std::string coded) override;

    // Parses the text like atol; accepts 0 to kMaxKey, otherwise sets Key to 0
    // and returns false.
    bool SetKey(const std::string& keyText);
    std::int32_t GetKey() const { return Key; }

    // Four characters of a base-94 alphabet starting at the blank, most
    // significant first. The first character keeps only its low 8 bits, so it
    // is a zero byte whenever n / 94^3 + 32 is a multiple of 256.
    static std::string KeyText(std::uint32_t n);
    // The bytes' decimal numbers joined into one digit string, reduced by Key
    // before each digit (not after the last one). 0 for an empty buffer, and
    // for Key 0, where nothing is checked.
    std::uint32_t Checksum(const std::string& buffer, std::size_t n) const;
    // XOR of each byte with the plain byte before it (the first with Key mod 256).
    void ChainXor(std::string& buffer) const;
    void UnchainXor(std::string& buffer) const;
    // XOR with KeyText(Key) in overlapping four-byte windows; its own inverse.
    void XorKeyText(std::string& buffer) const;
    // Seven bytes become seven bytes with the top bit set plus one group byte
    // holding their low bits; a short last group gets its own group byte.
    static std::string Pack7(const std::string& buffer);
    static std::string Unpack7(const std::string& buffer);
    // Compares two four-byte check texts like strncmp(a, b, 4) == 0: equal up
    // to and including a position where both hold a zero byte.
    static bool SameKeyText(const char* a, const char* b);

private:
    std::int32_t Key = 0;
};
