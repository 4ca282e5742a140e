/*
 * Text helpers for SASL: Base64 kept on one line, escaping a user name for SCRAM, and turning a
 * token server's JSON error into one short readable line. Describe reads only a flat object of
 * string or bare values, and anything else is shown as received. Clean bounds the length and
 * replaces control characters in whichever text results.
 */
#include "mail/SaslText.h"

#include "mail/LumoMIME.h"

#include <algorithm>
#include <optional>

namespace mail::sasl {

namespace {

constexpr std::size_t kShownLength = 300;

// Cuts the text to 300 bytes and replaces each control character and DEL with "?", so it stays one
// printable log line.
std::string Clean(std::string text)
{
    if (text.size() > kShownLength)
        text.resize(kShownLength);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = '?';
    return text;
}

void SkipBlanks(std::string_view& text)
{
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
}

// A JSON string at the start of text, its escapes resolved (\uXXXX kept as
// written: the line is for reading); nothing when text starts otherwise.
std::optional<std::string> String(std::string_view& text)
{
    if (text.empty() || text.front() != '"')
        return std::nullopt;
    text.remove_prefix(1);
    std::string value;
    while (!text.empty() && text.front() != '"') {
        if (text.front() == '\\' && text.size() > 1) {
            text.remove_prefix(1);
            const char c = text.front();
            value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'u' ? '\\' : c;
            if (c == 'u')
                value += 'u';
        } else {
            value += text.front();
        }
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    text.remove_prefix(1);
    return value;
}

// A number, true, false or null: the characters up to the next "," or "}".
std::string Bare(std::string_view& text)
{
    // Runs to the next "," or "}", or to the end when neither follows, and trailing blanks are
    // dropped.
    const std::size_t end = std::min(text.find_first_of(",}"), text.size());
    std::string value(text.substr(0, end));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    text.remove_prefix(end);
    return value;
}

std::optional<std::string> Describe(std::string_view text)
{
    SkipBlanks(text);
    if (text.empty() || text.front() != '{')
        return std::nullopt;
    text.remove_prefix(1);
    std::string line;
    for (;;) {
        SkipBlanks(text);
        if (!text.empty() && text.front() == '}')
            return line;
        const std::optional<std::string> key = String(text);
        SkipBlanks(text);
        if (!key || text.empty() || text.front() != ':')
            return std::nullopt;
        text.remove_prefix(1);
        SkipBlanks(text);
        std::optional<std::string> value = String(text);
        if (!value)
            value = Bare(text);
        // For example, {"status":"invalid_token","code":401} becomes "status invalid_token, code
        // 401".
        line += (line.empty() ? "" : ", ") + *key + " " + *value;
        SkipBlanks(text);
        // A comma just before "}" is accepted, and anything after the closing brace is ignored.
        if (!text.empty() && text.front() == ',')
            text.remove_prefix(1);
        else if (text.empty() || text.front() != '}')
            return std::nullopt;
    }
}

}  // namespace

std::string Base64Line(std::string_view bytes)
{
    std::string line = Base64Encode(bytes);
    // Strips any CR or LF from the encoder's output, so that each answer goes out as one line.
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
    return line;
}

std::string Base64Bytes(std::string_view text)
{
    return Base64Decode(text);
}

// Escapes only "=" and ",", so "a,b=c" becomes "a=2Cb=3Dc".
std::string SaslName(std::string_view user)
{
    std::string name;
    for (char c : user) {
        if (c == '=')
            name += "=3D";
        else if (c == ',')
            name += "=2C";
        else
            name += c;
    }
    return name;
}

std::string DescribeTokenError(std::string_view json)
{
    const std::optional<std::string> line = Describe(json);
    // An empty object, or JSON that Describe cannot read, falls back to the raw text.
    return Clean(line && !line->empty() ? *line : std::string(json));
}

}  // namespace mail::sasl
