/*
 * Implements the header-text helpers declared in LumoUtil.h on plain byte strings, built on
 * private byte-level tools for trimming, ASCII case mapping and bounded decimal parsing. Address
 * lists pass through WithoutQuotedParts and SplitAtCommas, and each entry then goes to
 * lumo_ExtractAddress or lumo_ExtractAlias. Encoded-word decoding lives in one routine:
 * lumo_ConvertCharSet calls it without charset conversion and mail::DecodeHeaderTextToUtf8 calls
 * it with conversion. Message ids and boundaries draw their letters from one generator per thread.
 * Dates are built from a broken-down local time plus the system zone bias.
 */
#include "mail/LumoUtil.h"

#include "mail/Charset.h"
#include "mail/HeaderParams.h"
#include "mail/LumoMIME.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>

namespace {

bool IsBlankByte(char c)
{
    // Every control byte, NUL and the space count as blank. The cast stops bytes of 128 and above,
    // which are negative as a signed char, from passing as blank.
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlankByte(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlankByte(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only ASCII letters change, so bytes of multibyte charsets pass through untouched.
char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string UpperCase(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = Upper(c);
    return upper;
}

// upperPrefix must already be upper case, because only the line's bytes are mapped before the
// comparison.
bool StartsWithUpper(std::string_view line, std::string_view upperPrefix)
{
    if (line.size() < upperPrefix.size())
        return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i)
        if (Upper(line[i]) != upperPrefix[i])
            return false;
    return true;
}

// Decimal digits only, with an optional sign when allowed; false when the text
// is not a number or does not fit.
bool ParseInteger(std::string_view text, bool allowSign, std::int64_t limit, std::int64_t& value)
{
    bool negative = false;
    if (allowSign && !text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    std::int64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
        // Checking after each digit keeps result from running past limit + 1, which is the size of
        // the most negative value. With limit 2147483647, "-2147483648" passes here, while
        // "+2147483648" is refused by the range test below.
        if (result > limit + 1)
            return false;
    }
    value = negative ? -result : result;
    return value >= -limit - 1 && value <= limit;
}

bool IsByteField(std::string_view text)
{
    std::int64_t value = 0;
    return ParseInteger(text, false, 255, value) && value <= 255;
}

std::string ZeroPadded(long value, std::size_t width)
{
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Sunday = 0, for a date of the proleptic Gregorian calendar.
int DayOfWeek(int year, int month, int day)
{
    static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3)
        year -= 1;
    const int result = (year + year / 4 - year / 100 + year / 400 + kOffsets[(month - 1) % 12] + day) % 7;
    // The sum is negative for years before 1, and % keeps that sign, so 7 is added back to land in
    // 0 to 6.
    return result < 0 ? result + 7 : result;
}

// Letters drawn from one generator per thread, seeded once from the system's
// random source, so ids and boundaries made in the same second still differ.
std::string RandomLetters(std::size_t count, char last)
{
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    // The range runs from 'a' to last inclusive, so 't' gives 20 possible letters and 'y' gives
    // 25.
    std::uniform_int_distribution<int> letter(0, last - 'a');
    std::string letters(count, 'a');
    for (char& c : letters)
        c = static_cast<char>('a' + letter(engine));
    return letters;
}

// Deletes each quoted part, quotes included; an unpaired quote is only deleted.
std::string WithoutQuotedParts(std::string_view list)
{
    std::string text(list);
    // Each pass searches again from the start because the erasures shift the text. For `"Doe, J"
    // <j@x>`, the first quote goes, the closing one is then found from that spot, and everything
    // through it is erased, leaving ` <j@x>`.
    for (std::size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"')) {
        text.erase(quote, 1);
        const std::size_t closing = text.find('"', quote);
        if (closing == std::string::npos)
            break;
        text.erase(quote, closing - quote + 1);
    }
    return text;
}

std::vector<std::string_view> SplitAtCommas(std::string_view text)
{
    std::vector<std::string_view> parts;
    // Every comma splits, so n commas give n + 1 parts, empty ones included.
    for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',')) {
        parts.push_back(text.substr(0, comma));
        text.remove_prefix(comma + 1);
    }
    parts.push_back(text);
    return parts;
}

}  // namespace

bool lumo_IsIPAddress(std::string_view text)
{
    // Each of the first three fields must end at a dot, and the fourth is whatever remains. So
    // "1.2.3.4.5" fails on "4.5" and "1.2.3" fails for want of a third dot. No sign and no empty
    // field is accepted, while leading zeros such as "001" are.
    for (int field = 0; field < 3; ++field) {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos || !IsByteField(text.substr(0, dot)))
            return false;
        text.remove_prefix(dot + 1);
    }
    return IsByteField(text);
}

std::int32_t lumo_StrWord2Int(std::string_view text, std::uint16_t wordNumber, std::int32_t defaultValue)
{
    std::string line(Trim(text));
    // Turning CR LF into a blank lets a reply that spans lines be counted as one run of words.
    for (std::size_t crlf = line.find("\r\n"); crlf != std::string::npos; crlf = line.find("\r\n", crlf + 1))
        line.replace(crlf, 2, " ");
    std::string_view word = line;
    // Skipping moves to the next blank and trims, so a run of blanks counts as one separator, and
    // a wordNumber of 0 or 1 skips nothing. For "* 12 EXISTS" with wordNumber 2, the word is "12".
    for (int skip = 1; skip < wordNumber; ++skip) {
        const std::size_t blank = word.find(' ');
        if (blank == std::string_view::npos)
            return defaultValue;
        word = Trim(word.substr(blank));
    }
    const std::size_t blank = word.find(' ');
    if (blank != std::string_view::npos)
        word = Trim(word.substr(0, blank + 1));
    // Braces and parentheses are dropped wherever they stand, so a size written as "{342}" reads
    // as 342.
    std::string number;
    for (const char c : word)
        if (c != '(' && c != ')' && c != '{' && c != '}')
            number.push_back(c);
    std::int64_t value = 0;
    // A sign is allowed here, and any value outside the int32 range gives the default.
    if (!ParseInteger(number, true, std::numeric_limits<std::int32_t>::max(), value))
        return defaultValue;
    return static_cast<std::int32_t>(value);
}

std::string lumo_GetBoundaryOutOfLine(std::string_view line)
{
    // A header line starts with its field name; a continuation line holds
    // parameters only.
    const std::size_t colon = line.find(':');
    // The field name may hold only letters, digits and hyphens, so a colon inside a continuation
    // line's parameter value is not mistaken for a header name.
    const bool named = colon != std::string_view::npos && colon > 0 &&
                       line.substr(0, colon).find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
    // The leading ";" makes a continuation line read like the parameter part that follows a field
    // value. A header line passes only what comes after its colon.
    const std::string value = named ? std::string(line.substr(colon + 1)) : ";" + std::string(line);
    const std::string boundary = mail::ParseHeaderParams(value).Get("boundary");
    // A parameter "boundary=abc" yields "--abc", the form that the delimiter lines take in the
    // body.
    return boundary.empty() ? std::string() : "--" + boundary;
}

std::string lumo_GetInternetDate(const std::tm& local)
{
    return mail::FormatInternetDate(local, mail::SystemZoneBias());
}

std::string lumo_MakeUniqueID(std::string_view host)
{
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // The year is padded to four digits and the month and day to two, so month 1 becomes "01". The
    // date is local time.
    return "<LUMO." + ZeroPadded(today.tm_year + 1900L, 4) + "." + ZeroPadded(today.tm_mon + 1L, 2) + "." +
           ZeroPadded(today.tm_mday, 2) + "." + RandomLetters(16, 't') + "@" + std::string(host) + ">";
}

std::string lumo_GenerateBoundary()
{
    return "--_LUMO_bound_" + RandomLetters(12, 'y');
}

std::string lumo_GetTempPath()
{
    const char* tmpdir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, so path is never empty and back() has a byte to
    // read.
    std::string path = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    if (path.back() != '/')
        path.push_back('/');
    return path;
}

namespace {

// The encoded words of a header value decoded; their text converted to UTF-8
// only when asked.
std::string DecodeEncodedWords(std::string_view text, bool toUtf8)
{
    std::string result;
    std::string_view rest = text;
    bool afterWord = false;
    for (;;) {
        const std::size_t start = rest.find("=?");
        if (start == std::string_view::npos)
            break;
        const std::string_view word = rest.substr(start + 2);
        const std::size_t charsetEnd = word.find('?');
        // When the charset has nothing after its "?", there is no encoding letter. The loop stops,
        // and everything from this "=?" on is appended unchanged below.
        if (charsetEnd == std::string_view::npos || charsetEnd + 1 >= word.size())
            break;
        const char letter = Upper(word[charsetEnd + 1]);
        const std::size_t letterEnd = word.find('?', charsetEnd + 2);
        if (letterEnd == std::string_view::npos)
            break;
        const std::size_t wordEnd = word.find("?=", letterEnd + 1);
        if (wordEnd == std::string_view::npos)
            break;
        const std::string_view encoded = word.substr(letterEnd + 1, wordEnd - letterEnd - 1);
        // Blanks between two encoded words only separate them: a long text
        // is written as several words on folded lines.
        const std::string_view between = rest.substr(0, start);
        const bool onlyBlanks =
            std::all_of(between.begin(), between.end(), [](char c) { return c == ' ' || c == '\t'; });
        // afterWord makes only the gap between two encoded words vanish. In "=?utf-8?Q?a?=
        // =?utf-8?Q?b?=" the blank goes and the result is "ab", while text before the first word,
        // such as "Re: ", is kept.
        if (!afterWord || !onlyBlanks)
            result.append(between);
        // The charset may carry a language ("utf-8*hu").
        std::string_view charset = word.substr(0, charsetEnd);
        // find returns npos when there is no "*", and substr then keeps the whole charset.
        charset = charset.substr(0, charset.find('*'));
        std::string decoded;
        // Any letter other than Q or B leaves decoded empty, so that word contributes nothing.
        if (letter == 'Q')
            decoded = mail::QEncodingDecode(encoded);
        else if (letter == 'B')
            decoded = mail::Base64Decode(encoded);
        result.append(toUtf8 ? mail::ToUtf8(decoded, charset) : decoded);
        // The search resumes after the "?=", so decoded text is never scanned again.
        rest = word.substr(wordEnd + 2);
        afterWord = true;
    }
    // This is the remainder after the last word, or everything from a word that could not be
    // parsed.
    result.append(rest);
    return result;
}

}  // namespace

std::string lumo_ConvertCharSet(std::string_view text)
{
    return DecodeEncodedWords(text, false);
}

std::string lumo_ExtractAddress(std::string_view text, bool addBrackets)
{
    std::string address(text);
    // Comment pairs are removed in turn, each time from the first "(" to the first ")". The loop
    // stops when either is missing or a ")" comes before the first "(".
    for (;;) {
        const std::size_t open = address.find('(');
        const std::size_t close = address.find(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            break;
        address.erase(open, close - open + 1);
    }
    std::string_view bare = Trim(address);
    const std::size_t lt = bare.find('<');
    const std::size_t gt = bare.find('>');
    // With both brackets present, the address is what lies between them, and a ">" before the "<"
    // gives an empty address. So `"Ann" <ann@x> (work)` gives "ann@x".
    if (lt != std::string_view::npos && gt != std::string_view::npos)
        bare = gt > lt ? bare.substr(lt + 1, gt - lt - 1) : std::string_view();
    return addBrackets ? "<" + std::string(bare) + ">" : std::string(bare);
}

std::string lumo_ExtractAlias(std::string_view text, bool addQuotes)
{
    std::string alias(text);
    const std::size_t lt = alias.find('<');
    const std::size_t gt = alias.find('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt)
        alias.erase(lt, gt - lt + 1);
    const std::size_t open = alias.find('(');
    const std::size_t close = alias.find(')');
    // A comment replaces everything else as the name, so `Ann <a@x> (Boss)` gives "Boss". A ")"
    // before the "(" gives an empty name.
    if (open != std::string::npos && close != std::string::npos)
        alias = close > open ? alias.substr(open + 1, close - open - 1) : std::string();
    // Every double quote and apostrophe is removed, including those inside the name.
    std::erase(alias, '"');
    std::erase(alias, '\'');
    const std::string name(Trim(alias));
    return addQuotes ? "\"" + name + "\"" : name;
}

std::string lumo_DelFromStr(std::string_view text, char c)
{
    std::string result(text);
    std::erase(result, c);
    return result;
}

std::vector<std::string> lumo_CleanUpAddresses(std::string_view list)
{
    std::vector<std::string> addresses;
    // A list of only blanks gives no entries rather than one empty entry.
    if (Trim(list).empty())
        return addresses;
    std::string text = WithoutQuotedParts(list);
    // The whole list is lower-cased before splitting, but only ASCII letters change.
    for (char& c : text)
        c = Lower(c);
    for (const std::string_view entry : SplitAtCommas(text))
        addresses.push_back(lumo_ExtractAddress(entry, false));
    return addresses;
}

std::string lumo_FormatAddress(std::string_view list)
{
    if (Trim(list).empty())
        return {};
    const std::string text = WithoutQuotedParts(list);
    std::string formatted;
    for (const std::string_view entry : SplitAtCommas(text)) {
        if (!formatted.empty())
            formatted += ", ";
        // The name is taken after encoded words are decoded, while the address comes from the
        // entry as it stands. For example, `Ann <a@x>` becomes `"Ann" <a@x>`.
        formatted += lumo_ExtractAlias(lumo_ConvertCharSet(entry), true) + " " + lumo_ExtractAddress(entry, true);
    }
    return formatted;
}

std::string lumo_UnQuote(std::string_view text)
{
    const auto isQuote = [](char c) { return c == '"' || c == '\''; };
    // Each end is checked on its own, so the two marks need not match: `"a'` gives "a", and a lone
    // `"` gives an empty text.
    if (!text.empty() && isQuote(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && isQuote(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string lumo_GetFieldValueFromLine(std::string_view name, std::string_view line)
{
    // name must be upper case because only the line is upper-cased for the search. The value is
    // cut from the original line, so its case survives.
    const std::size_t at = UpperCase(line).find(name);
    if (at == std::string::npos)
        return {};
    std::string_view value = Trim(line.substr(at + name.size()));
    // For example, "CHARSET=" in "Content-Type: text/plain; charset=utf-8; format=flowed" gives
    // "utf-8", while a subject keeps its semicolons.
    if (name != "SUBJECT:")
        value = Trim(value.substr(0, value.find(';')));
    return std::string(value);
}

bool lumo_FindFieldInHeaders(std::string_view name, const std::vector<std::string>& lines, std::string& value)
{
    std::size_t i = 0;
    while (i < lines.size() && lines[i].empty())
        ++i;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        // The match is only on the start of the line, so passing the colon with the name keeps
        // "TO:" from matching a longer name such as "To-Do:".
        if (!StartsWithUpper(lines[i], name))
            continue;
        // Unfolding removes only the line break: the blank that starts a
        // continuation line belongs to the value (a folded quoted boundary or
        // name keeps its blanks).
        std::string field = lines[i];
        // Only lines that begin with a space or a tab continue the field, and an empty line ends
        // it.
        for (std::size_t next = i + 1;
             next < lines.size() && !lines[next].empty() && (lines[next][0] == ' ' || lines[next][0] == '\t'); ++next)
            field += lines[next];
        value = std::move(field);
        return true;
    }
    return false;
}

void lumo_DeleteHeaders(std::vector<std::string>& lines)
{
    const auto isBlank = [](const std::string& line) { return Trim(line).empty(); };
    // Here a line of only blanks ends the header block, and every blank line after it goes too.
    // When no line is blank, every line is removed.
    const auto headerEnd = std::find_if(lines.begin(), lines.end(), isBlank);
    const auto bodyStart = std::find_if_not(headerEnd, lines.end(), isBlank);
    lines.erase(lines.begin(), bodyStart);
}

namespace mail {

std::string DecodeHeaderTextToUtf8(std::string_view text)
{
    return DecodeEncodedWords(text, true);
}

int SystemZoneBias()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC, so one hour east (3600) gives -60.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

std::string FormatInternetDate(const std::tm& local, int zoneBiasMinutes)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int year = local.tm_year + 1900;
    // Clamping keeps the month index inside both name tables.
    const int month = std::clamp(local.tm_mon, 0, 11);
    std::string date = std::string(kDays[DayOfWeek(year, month + 1, local.tm_mday)]) + ", " +
                       std::to_string(local.tm_mday) + " " + kMonths[month] + " " + std::to_string(year) + " " +
                       ZeroPadded(local.tm_hour, 2) + ":" + ZeroPadded(local.tm_min, 2) + ":" +
                       ZeroPadded(local.tm_sec, 2) + " ";
    if (zoneBiasMinutes == 0)
        return date + "GMT";
    const int minutes = std::abs(zoneBiasMinutes);
    // A negative bias means east of UTC and prints "+". A bias of -60 gives "+0100", and 330 gives
    // "-0530".
    return date + (zoneBiasMinutes < 0 ? "+" : "-") + ZeroPadded(minutes / 60, 2) + ZeroPadded(minutes % 60, 2);
}

}  // namespace mail
