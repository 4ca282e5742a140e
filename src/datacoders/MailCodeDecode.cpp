#include "datacoders/MailCodeDecode.h"

#include "mail/LumoMIME.h"

#include <string_view>
#include <utility>

namespace {

bool IsAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whole groups of four of the alphabet and "=", with line ends and blanks
// anywhere between them.
bool IsBase64Text(std::string_view text)
{
    std::size_t significant = 0;
    for (const char c : text) {
        if (IsAlphabet(c) || c == '=')
            ++significant;
        else if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            return false;
    }
    return significant % 4 == 0;
}

}  // namespace

MailCodeDecode::MailCodeDecode() : coder_("")
{
}

bool MailCodeDecode::Decode(std::string& text, enCoderType type, const std::string& key)
{
    ok_ = true;
    switch (type) {
    case cdIniCoder:
        coder_.SetKey(key);
        text = coder_.Decode(std::move(text));
        ok_ = coder_.IsOk();
        break;
    case cdMime: {
        ok_ = IsBase64Text(text);
        std::string decoded = mail::Base64Decode(text);
        const std::size_t zero = decoded.find('\0');
        if (zero != std::string::npos)
            decoded.resize(zero);
        text = std::move(decoded);
        break;
    }
    default:
        break;
    }
    return true;
}

bool MailCodeDecode::Encode(std::string& text, enCoderType type, const std::string& key)
{
    switch (type) {
    case cdIniCoder:
        coder_.SetKey(key);
        text = coder_.Encode(std::move(text));
        break;
    case cdMime:
        text = mail::Base64Encode(text);
        // A text of a multiple of 57 bytes ends in a full line, which the
        // stream closes with CR LF; a coded identifier must stay one line.
        if (text.ends_with("\r\n"))
            text.resize(text.size() - 2);
        break;
    default:
        break;
    }
    return true;
}
