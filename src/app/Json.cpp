/*
 * Reads and writes the small JSON subset the status file needs. Parser is a recursive-descent
 * reader with one cursor over a string_view: Value dispatches on the first character to Object,
 * Array, String, the literals or Number, and Document rejects any text after the value. Numbers
 * are integers of at most 18 digits, with no fraction or exponent. JsonString writes a quoted
 * string that passes valid UTF-8 through and escapes other bytes, and operator[] answers a missing
 * member with one shared default value.
 */
#include "app/Json.h"

#include <cstdlib>

namespace app {

namespace {

// Length of a valid UTF-8 sequence at the start of text, or 0.
std::size_t Utf8Length(std::string_view text)
{
    // The lead byte sets the length: C2 to DF give 2, E0 to EF give 3, F0 to F4 give 4. C0, C1 and
    // continuation bytes give 0. F5 and up reach the 3 branch but are rejected just below. text
    // must not be empty.
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
                               : lead >= 0xE0                ? 3
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                                                             : 0;
    if (length == 0 || length > text.size() || lead >= 0xF5)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    // length is at least 2 here, so the second byte exists. Besides the cases named below, F4 with
    // a second byte of 90 or more is rejected, since it would go past U+10FFFF.
    const auto second = static_cast<unsigned char>(text[1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;  // overlong forms and surrogates
    return length;
}

constexpr int kMaxDepth = 32;

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<JsonValue> Document()
    {
        JsonValue value;
        if (!Value(value, 0))
            return std::nullopt;
        Blanks();
        if (pos_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    void Blanks()
    {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool Take(char c)
    {
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Word(std::string_view word)
    {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    bool Value(JsonValue& value, int depth)
    {
        // Nesting deeper than kMaxDepth fails the parse, which bounds the recursion. The top-level
        // value is at depth 0.
        if (depth > kMaxDepth)
            return false;
        Blanks();
        if (pos_ >= text_.size())
            return false;
        const char c = text_[pos_];
        if (c == '{')
            return Object(value, depth);
        if (c == '[')
            return Array(value, depth);
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            return String(value.text);
        }
        // Word compares exact text, so in "trueish" the "true" is taken here and the leftover
        // "ish" fails later.
        for (const bool word : {true, false}) {
            if (Word(word ? "true" : "false")) {
                value.kind = JsonValue::Kind::Boolean;
                value.boolean = word;
                return true;
            }
        }
        // null sets nothing and leaves value as it was constructed.
        if (Word("null"))
            return true;
        return Number(value);
    }

    bool Number(JsonValue& value)
    {
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-')
            ++pos_;
        const std::size_t digits = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            ++pos_;
        // At least one and at most 18 digits are allowed, so strtoll cannot overflow. Leading
        // zeros are accepted.
        if (pos_ == digits || pos_ - digits > 18)
            return false;
        value.kind = JsonValue::Kind::Number;
        value.number = std::strtoll(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr, 10);
        return true;
    }

    bool String(std::string& out)
    {
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"')
                return true;
            // An unescaped control byte inside a string rejects the whole document.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            const char escape = text_[pos_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (pos_ + 4 > text_.size())
                    return false;
                char* end = nullptr;
                const std::string hex(text_.substr(pos_, 4));
                const long code = std::strtol(hex.c_str(), &end, 16);
                // All four characters must be hex. For example, in "12G4" strtol stops after two
                // characters and the string fails.
                if (end != hex.c_str() + 4)
                    return false;
                pos_ += 4;
                AppendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    static void AppendUtf8(std::string& out, long code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool Array(JsonValue& value, int depth)
    {
        // This skips the '[' that Value saw.
        ++pos_;
        value.kind = JsonValue::Kind::Array;
        if (Take(']'))
            return true;
        do {
            JsonValue item;
            if (!Value(item, depth + 1))
                return false;
            value.items.push_back(std::move(item));
        } while (Take(','));
        // A trailing comma fails, because Value does not accept ']' as a value.
        return Take(']');
    }

    bool Object(JsonValue& value, int depth)
    {
        ++pos_;
        value.kind = JsonValue::Kind::Object;
        if (Take('}'))
            return true;
        do {
            Blanks();
            std::string name;
            // Member names must be strings, and Take skips blanks before the colon.
            if (pos_ >= text_.size() || text_[pos_] != '"' || !String(name) || !Take(':'))
                return false;
            JsonValue member;
            if (!Value(member, depth + 1))
                return false;
            // When a name repeats, its last value wins.
            value.members[name] = std::move(member);
        } while (Take(','));
        return Take('}');
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string JsonString(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string result = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto code = static_cast<unsigned char>(text[i]);
        if (code >= 0x80) {
            if (const std::size_t length = Utf8Length(text.substr(i))) {
                result += text.substr(i, length);
                i += length;
                continue;
            }
        }
        if (code == '"' || code == '\\') {
            result += '\\';
            result += static_cast<char>(code);
        } else if (code < 0x20 || code == 0x7F || code >= 0x80) {
            result += "\\u00";
            result += kHex[code >> 4];
            result += kHex[code & 15];
        } else {
            result += static_cast<char>(code);
        }
        ++i;
    }
    return result + "\"";
}

const JsonValue& JsonValue::operator[](const std::string& name) const
{
    // Every missing member returns a reference to this single static default, which stays valid
    // for the whole run.
    static const JsonValue none;
    const auto member = members.find(name);
    return member == members.end() ? none : member->second;
}

std::optional<JsonValue> ParseJson(std::string_view text)
{
    return Parser(text).Document();
}

}  // namespace app
