#pragma once

#include "textcoders/BaseTextCoder.h"

#include <string>

// A light coder that turns every byte, XORed with one of ten key bytes, into
// two capital letters A-P (low nibble first). It cannot fail and leaves Ok as
// it is. The INI handler uses it when it is given no coder of its own.
class xTextCoder : public BaseTextCoder {
public:
    // Only the first ten characters of the key are used; a shorter key is
    // padded with zero bytes so that every position is defined.
    explicit xTextCoder(std::string key);

    std::string Encode(std::string text) override;
    std::string Decode(std::string text) override;

private:
    static constexpr std::size_t kKeyLength = 10;

    unsigned char KeyByte(std::size_t position) const;

    std::string Key;
};
