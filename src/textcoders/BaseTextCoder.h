#pragma once

#include <string>

// The common interface of the reversible text coders. A coder works on byte
// strings (any byte value, zero included) and never raises: a decoding that
// fails gives an empty text and leaves IsOk() false.
class BaseTextCoder {
public:
    BaseTextCoder() = default;
    BaseTextCoder(const BaseTextCoder&) = default;
    BaseTextCoder& operator=(const BaseTextCoder&) = default;
    virtual ~BaseTextCoder() = default;

    // The base coder passes its argument through unchanged.
    virtual std::string Encode(std::string text);
    virtual std::string Decode(std::string text);
    // The result of the last Encode or Decode; false before the first.
    virtual bool IsOk();

protected:
    bool Ok = false;
};
