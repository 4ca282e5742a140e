/*
 * Splits raw messages into line views and decoded text into owned strings, joins lines with CR LF,
 * trims, maps ASCII case, and decodes Base64 and uuencoded line blocks. SplitMessage and ViewsOf
 * return views into the caller's text, which must outlive the result. Base64 decoding goes through
 * the decoding stream into an AppendSink over a string reserved in advance. Uuencoded blocks are
 * decoded one line at a time by DecodeUULine, and UUValue throws platform::Error on any character
 * outside the alphabet.
 */
#include "mail/LumoMsgText.h"

#include "mail/LumoMIME.h"
#include "platform/ByteSink.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mail::msgtext {

namespace {

// Appends to a string the caller owns, so that a body can be reserved at its
// final size before decoding starts.
class AppendSink final : public platform::ByteSink {
public:
    // The target string must outlive the sink; each Write appends after what is already there.
    explicit AppendSink(std::string& target) : target_(target) {}
    void Write(std::string_view bytes) override { target_.append(bytes); }

private:
    std::string& target_;
};

// The uuencode alphabet starts with the backquote (0) and goes on with codes
// 33 to 95; a blank also counts 0, as old encoders wrote it.
int UUValue(char c)
{
    const auto code = static_cast<unsigned char>(c);
    if (c == '`' || c == ' ')
        return 0;
    if (code >= 33 && code <= 95)
        return code - 32;
    throw platform::Error("Oops...");
}

void DecodeUULine(std::string_view line, std::string& out)
{
    if (line.empty())
        return;
    // The length character gives the byte count of the line, for example 'M' (code 77) gives 77 -
    // 32 = 45.
    const int byteCount = UUValue(line[0]);
    // A full line (45 bytes) is always read for 60 characters, so a full line
    // that lost characters on the way fails instead of decoding short.
    std::size_t charCount = byteCount * 4 / 3 == 60 ? 60 : line.size() - 1;
    charCount = std::min<std::size_t>(charCount, 60);

    std::string bytes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    // Each character adds 6 bits and a byte leaves once 8 are held, so 4 characters (24 bits) give
    // 3 bytes; only the low bits still pending are ever used.
    for (std::size_t i = 1; i <= charCount; ++i) {
        if (i >= line.size())
            throw platform::Error("Oops...");
        bits = (bits << 6) | static_cast<std::uint32_t>(UUValue(line[i]));
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    // Transports that strip trailing blanks shorten a line whose last
    // characters encoded zero bits; the missing bytes are zeros.
    bytes.resize(static_cast<std::size_t>(byteCount), '\0');
    out += bytes;
}

}  // namespace

std::string_view Trim(std::string_view text)
{
    // The unsigned cast keeps bytes of 128 and above, so only blanks and control codes are
    // removed.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

std::string Upper(std::string_view text)
{
    std::string result(text);
    // Only ASCII letters change; every other byte, including UTF-8 sequences, is copied unchanged.
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string Lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

LineViews SplitMessage(std::string_view bytes)
{
    LineViews lines;
    lines.reserve(bytes.size() / 64 + 16);  // mail lines are rarely shorter
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* lineEnd = lf ? lf : end;
        std::size_t length = static_cast<std::size_t>(lineEnd - p);
        // A CR is dropped only in front of an LF, so a last line without an LF keeps a trailing
        // CR.
        if (lf && length > 0 && p[length - 1] == '\r')
            --length;
        lines.emplace_back(p, length);
        // Text ending in LF gives no empty last line, and empty input gives no lines.
        if (!lf)
            break;
        p = lf + 1;
    }
    return lines;
}

std::vector<std::string> SplitText(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF counts as one line end, so "a\r\nb" gives "a" and "b", while "a\r\rb" gives "a",
        // "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A trailing line end adds no empty last line here, unlike SplitAtLineEnds.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> SplitAtLineEnds(std::string_view text)
{
    std::vector<std::string> pieces = SplitText(text);
    // "a\n" becomes "a" and "", and empty text becomes one empty piece.
    if (text.empty() || text.back() == '\r' || text.back() == '\n')
        pieces.emplace_back();
    return pieces;
}

template <typename Line>
static std::string JoinAll(std::span<const Line> lines)
{
    // The 2 per line makes room for CR LF, so the reserve is exact.
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string JoinLines(std::span<const std::string_view> lines)
{
    return JoinAll(lines);
}
std::string JoinLines(std::span<const std::string> lines)
{
    return JoinAll(lines);
}

LineViews ViewsOf(std::span<const std::string> lines)
{
    // The views point into the given strings, so those strings must outlive the result.
    return LineViews(lines.begin(), lines.end());
}

std::string DecodeBase64Lines(std::span<const std::string_view> lines)
{
    std::size_t encodedSize = 0;
    for (std::string_view line : lines)
        encodedSize += line.size();
    std::string body;
    // Every 4 characters decode to at most 3 bytes; the extra 3 leave room for a partial last
    // group.
    body.reserve(encodedSize / 4 * 3 + 3);
    AppendSink sink(body);
    TBase64DecodingStream decoder(sink);
    for (std::string_view line : lines)
        decoder.Write(line);
    return body;
}

std::string DecodeUULines(std::span<const std::string_view> lines)
{
    if (lines.size() < 2)
        throw platform::Error("The uuencoded block has no data line after its \"begin\" line.");
    std::string body;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        DecodeUULine(lines[i], body);
        // Decoding stops before an "end" or "`" line; with begin, M..., `, end only the second
        // line is decoded.
        const bool last = i + 1 == lines.size() || lines[i + 1] == "end" || lines[i + 1] == "`";
        if (last)
            break;
    }
    return body;
}

}  // namespace mail::msgtext
