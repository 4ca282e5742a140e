#pragma once

#include "textcoders/BaseTextCoder.h"

#include <cstdint>
#include <string>
#include <string_view>

// The keyed coder that the settings call "INICODER" for single values,
// identifiers and data files. Stored form of n plain bytes: the bytes and
// their checksum (32 bits, least significant byte first), chained by XOR and
// packed into 7-bit groups, (n + 4) + ceil((n + 4) / 7) bytes, never a zero
// byte. Decoding checks the checksum, so a wrong key or a damaged text gives
// "" with IsOk() false. Key 0 passes texts unchanged.
//
// A negative key codes like its absolute value in the checksum and by its low
// eight bits in the chaining, so it still enciphers rather than passing texts
// in the clear.
class DataCoder : public BaseTextCoder {
public:
    explicit DataCoder(const std::string& keyText);

    std::string Encode(std::string plain) override;
    std::string Decode(std::string coded) override;

    // Reads the key like atol (leading blanks, a sign, digits up to the first
    // other character; none give 0), saturated to 32 bits. Always true.
    bool SetKey(const std::string& keyText);
    std::int32_t GetKey() const { return Key; }

    // The bytes' decimal numbers joined into one digit string, reduced by the
    // key before each digit (not after the last), kept to 32 bits.
    std::uint32_t Checksum(std::string_view bytes) const;

private:
    std::int32_t Key = 0;
};
