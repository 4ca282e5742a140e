/*
 * Parses a header field value into its main value and a map from lower-case parameter names to
 * UTF-8 values, including RFC 2231 extended and continued parameters. The first pass reads each
 * "name=value" into a RawParam with its section number and extended mark. The second pass merges
 * them, so a plain value, an extended "name*" value and numbered pieces of the same name end in
 * one entry. Pieces win over an extended value, and an extended value wins over a plain one.
 */
#include "mail/HeaderParams.h"

#include "mail/Charset.h"

#include <vector>

namespace mail {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "%XX" escapes of an extended value; a "%" without two hex digits stays.
std::string PercentDecode(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two hex digits after it: "%41" gives 'A', while "%4" and "%zz" are kept as
        // written.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

// Splits "charset'language'text" off an extended value; false when the two
// apostrophes are missing.
bool SplitExtended(std::string_view value, std::string& charset, std::string_view& text)
{
    const std::size_t first = value.find('\'');
    if (first == std::string_view::npos)
        return false;
    const std::size_t second = value.find('\'', first + 1);
    if (second == std::string_view::npos)
        return false;
    // The language between the apostrophes is dropped: "UTF-8'en'a%20b" gives charset "UTF-8" and
    // text "a%20b".
    charset = std::string(value.substr(0, first));
    text = value.substr(second + 1);
    return true;
}

struct RawParam {
    std::string name;  // lower case, without the "*N" or "*" marks
    int section = -1;  // -1 when not a continuation
    bool extended = false;
    std::string value;
};

// Reads one parameter value at pos: quoted (to the closing quote, or to the
// end when it is missing) or bare (to the next ";").
std::string ReadValue(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
        // A backslash takes the next character as it is, so an escaped quote does not end the
        // value.
        for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
            if (text[pos] == '\\' && pos + 1 < text.size())
                ++pos;
            value.push_back(text[pos]);
        }
        if (pos < text.size())
            ++pos;  // the closing quote
        // Anything between the closing quote and the next ';' is skipped.
        while (pos < text.size() && text[pos] != ';')
            ++pos;
        return value;
    }
    const std::size_t end = std::min(text.find(';', pos), text.size());
    value = std::string(TrimBlanks(text.substr(pos, end - pos)));
    pos = end;
    return value;
}

RawParam NameParts(std::string_view name)
{
    RawParam param;
    std::string lower = LowerAscii(TrimBlanks(name));
    // "title*" is extended, "title*1" is section 1 and "title*1*" is both. The trailing '*' is
    // taken off first, so the digits are what follows the remaining '*'.
    if (!lower.empty() && lower.back() == '*') {
        param.extended = true;
        lower.pop_back();
    }
    const std::size_t star = lower.find('*');
    if (star != std::string::npos) {
        const std::string digits = lower.substr(star + 1);
        // At most 4 digits are read, which keeps stoi in range. Other text after the '*' leaves
        // section -1 but is still cut from the name.
        if (!digits.empty() && digits.size() <= 4 && digits.find_first_not_of("0123456789") == std::string::npos)
            param.section = std::stoi(digits);
        lower.erase(star);
    }
    param.name = std::move(lower);
    return param;
}

std::string DecodeExtended(std::string_view value, std::string& charset)
{
    std::string_view text = value;
    std::string named;
    // Without both apostrophes, the caller's charset stays as it was and the whole value is
    // percent-decoded.
    if (SplitExtended(value, named, text))
        charset = named;
    return PercentDecode(text);
}

}  // namespace

std::string HeaderParams::Get(const std::string& name) const
{
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

HeaderParams ParseHeaderParams(std::string_view fieldValue)
{
    HeaderParams result;
    // The main value runs up to the first ';'; a field with no ';' is all value.
    std::size_t pos = std::min(fieldValue.find(';'), fieldValue.size());
    result.value = std::string(TrimBlanks(fieldValue.substr(0, pos)));

    std::vector<RawParam> raw;
    while (pos < fieldValue.size()) {
        ++pos;  // the ";"
        // The name ends at "=" before the next ";"; searching no further keeps
        // a long run of ";" linear.
        const std::size_t semicolon = std::min(fieldValue.find(';', pos), fieldValue.size());
        const std::size_t equals = fieldValue.substr(pos, semicolon - pos).find('=');
        if (equals == std::string_view::npos) {
            pos = semicolon;
            continue;  // a parameter without a value
        }
        RawParam param = NameParts(fieldValue.substr(pos, equals));
        pos += equals + 1;
        param.value = ReadValue(fieldValue, pos);
        // A value with an empty name, as in "; =x", is read past and dropped.
        if (!param.name.empty())
            raw.push_back(std::move(param));
    }

    std::map<std::string, std::map<int, const RawParam*>> sections;
    std::map<std::string, std::string> extended;
    for (const RawParam& param : raw) {
        if (param.section >= 0) {
            // Pieces are kept by number, so their order in the field does not matter, and a
            // repeated number keeps its first piece. The pointers into raw stay valid because raw
            // no longer changes.
            sections[param.name].try_emplace(param.section, &param);
        } else if (param.extended) {
            std::string charset;
            const std::string bytes = DecodeExtended(param.value, charset);
            // "title*=iso-8859-1''caf%E9" decodes to the bytes "caf" E9, which come out as "café"
            // in UTF-8. A repeated extended name keeps its first value.
            extended.try_emplace(param.name, ToUtf8(bytes, charset));
        } else {
            result.params.try_emplace(param.name, param.value);
        }
    }
    // An extended value replaces a plain one of the same name, which was stored first.
    for (auto& [name, value] : extended)
        result.params[name] = value;
    for (const auto& [name, pieces] : sections) {
        // Pieces count from 0 without gaps; anything after a gap is not part
        // of the value.
        std::string charset;
        std::string bytes;
        int next = 0;
        // Only piece 0 names the charset. Later extended pieces are only percent-decoded and plain
        // pieces are taken as they are. All the bytes are joined before a single conversion, so a
        // character split across pieces stays whole.
        for (const auto& [number, piece] : pieces) {
            // Pieces 0, 1 and 3 give only 0 and 1; pieces that start at 1 give nothing.
            if (number != next)
                break;
            if (!piece->extended)
                bytes += piece->value;
            else if (number == 0)
                bytes += DecodeExtended(piece->value, charset);
            else
                bytes += PercentDecode(piece->value);
            ++next;
        }
        // When piece 0 is missing, next stays 0 and any plain or extended value of that name is
        // kept.
        if (next > 0)
            result.params[name] = ToUtf8(bytes, charset);
    }
    return result;
}

}  // namespace mail
