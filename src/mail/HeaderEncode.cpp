#include "mail/HeaderEncode.h"

#include "mail/Charset.h"
#include "mail/LumoMIME.h"

#include <algorithm>

namespace mail {

namespace {

constexpr std::size_t kMaxWord = 75;     // RFC 2047: an encoded word's length
constexpr std::size_t kMaxLine = 76;     // RFC 2047: a line holding encoded words
constexpr std::size_t kMaxPlain = 60;    // a longer quoted value is split up
constexpr std::size_t kPieceChars = 48;  // encoded characters per RFC 2231 piece

std::string Unbroken(std::string_view bytes)
{
    std::string encoded = Base64Encode(bytes);
    std::erase(encoded, '\r');
    std::erase(encoded, '\n');
    return encoded;
}

bool NeedsQuotingOnly(std::string_view value)
{
    return IsAscii(value) && value.size() <= kMaxPlain && std::none_of(value.begin(), value.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
           });
}

std::string Quoted(std::string_view value)
{
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// RFC 2231 attribute characters stand for themselves; all else is %XX.
std::string PercentEncoded(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[code >> 4];
            encoded += kHex[code & 15];
        }
    }
    return encoded;
}

}  // namespace

std::string CharsetOf(std::string_view text, const std::string& declared)
{
    return !IsAscii(text) && IsValidUtf8(text) ? "UTF-8" : declared;
}

std::string NameCharsetOf(std::string_view name)
{
    return IsValidUtf8(name) ? "UTF-8" : "unknown-8bit";
}

std::string EncodeWords(std::string_view text, std::string_view charset, std::size_t used)
{
    const std::size_t overhead = charset.size() + 7;  // "=?" charset "?B?" ... "?="
    std::string words;
    // When the field name leaves too little room, the first word goes on its
    // line at full length (a longer line is still allowed).
    std::size_t room = kMaxLine > used + overhead + 8 ? kMaxLine - used : kMaxWord;
    do {
        const std::size_t limit = std::min(room, kMaxWord);
        // At least two groups, so that every word takes a whole character.
        const std::size_t chars = limit >= overhead + 8 ? (limit - overhead) / 4 * 4 : 8;
        const std::size_t take = Utf8PrefixLength(text, chars / 4 * 3);
        if (!words.empty())
            words += "\r\n ";
        words += "=?" + std::string(charset) + "?B?" + Unbroken(text.substr(0, take)) + "?=";
        text.remove_prefix(take);
        room = kMaxLine - 1;  // a continuation line starts with its blank
    } while (!text.empty());
    return words;
}

std::string HeaderText(std::string_view text, const std::string& declaredCharset, std::size_t used)
{
    if (IsAscii(text))
        return std::string(text);
    return EncodeWords(text, CharsetOf(text, declaredCharset), used);
}

std::string ParameterText(std::string_view name, std::string_view value)
{
    if (NeedsQuotingOnly(value))
        return "; " + std::string(name) + "=" + Quoted(value);
    // Each piece on a line of its own, cut between characters.
    std::string text;
    const std::string charset = NameCharsetOf(value);
    for (int piece = 0; piece == 0 || !value.empty(); ++piece) {
        std::string encoded;
        while (!value.empty()) {
            const std::size_t take = CharacterLength(value);
            const std::string character = PercentEncoded(value.substr(0, take));
            if (!encoded.empty() && encoded.size() + character.size() > kPieceChars)
                break;
            encoded += character;
            value.remove_prefix(take);
        }
        text += ";\r\n " + std::string(name) + "*" + std::to_string(piece) + "*=";
        if (piece == 0)
            text += charset + "''";
        text += encoded;
    }
    return text;
}

std::string NameParameterText(std::string_view value)
{
    if (NeedsQuotingOnly(value))
        return "; name=" + Quoted(value);
    return ";\r\n name=\"" + EncodeWords(value, NameCharsetOf(value), 7) + "\"";
}

}  // namespace mail
