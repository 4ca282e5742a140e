/*
 * Checks text bytes as UTF-8 and converts them to it. SequenceLength checks one sequence at a time
 * and underlies the validity test, the per-character length and the prefix cut. ToUtf8 wraps iconv
 * in a scoped Converter and returns the input unchanged whenever no conversion is needed or the
 * conversion fails.
 */
#include "mail/Charset.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace mail {

namespace {

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t SequenceLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return 1;
    // Leads 0x80–0xC1 (continuation bytes and overlong two-byte leads) and leads from 0xF5 up get
    // 0. So does a sequence that runs past the end of text.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    // These second-byte limits reject overlong E0 and F0 forms, surrogates (ED A0..BF) and code
    // points above U+10FFFF (F4 90 and up).
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

class Converter {
public:
    // iconv_open reports failure as (iconv_t)-1, which Ok tests. The destructor closes only a
    // descriptor that was opened.
    explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~Converter()
    {
        if (Ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    bool Convert(std::string_view bytes, std::string& out)
    {
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        std::string result;
        char buffer[1024];
        for (;;) {
            char* o = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t done = iconv(cd_, inLeft > 0 ? &in : nullptr, &inLeft, &o, &outLeft);
            result.append(buffer, static_cast<std::size_t>(o - buffer));
            if (done != static_cast<std::size_t>(-1)) {
                if (inLeft == 0)
                    break;
                continue;
            }
            // E2BIG only means the buffer filled: its bytes are already appended, and the next
            // pass goes on with the rest of the input. Any other error, such as an invalid or
            // incomplete sequence, fails the whole conversion.
            if (errno != E2BIG)
                return false;
        }
        out = std::move(result);
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

bool IsValidUtf8(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = SequenceLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

bool IsAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ToUtf8(std::string_view bytes, std::string_view charset)
{
    const std::string name = LowerAscii(charset);
    // Pure ASCII bytes and the UTF-8 and ASCII names skip iconv, as does an empty charset name.
    if (IsAscii(bytes) || name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii")
        return std::string(bytes);
    Converter converter(name);
    std::string converted;
    // An unknown charset, or bytes iconv rejects, give back the input as it came.
    if (!converter.Ok() || !converter.Convert(bytes, converted))
        return std::string(bytes);
    return converted;
}

std::size_t CharacterLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const std::size_t length = SequenceLength(text);
    // A byte that starts no valid sequence counts as one, so a caller stepping through text always
    // moves forward.
    return length == 0 ? 1 : length;
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    if (!IsValidUtf8(text))
        return maxBytes;
    std::size_t length = maxBytes;
    // This steps back over continuation bytes to the lead of the character that holds
    // text[maxBytes]. For example, "aé" (61 C3 A9) with maxBytes 2 sees A9 at index 2, backs to 1
    // (C3), and returns 1.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

}  // namespace mail
