// The transfer codecs and header utilities on any text. The first byte picks
// the function; the rest is its input.
#include "mail/LumoAttFile.h"
#include "mail/LumoMIME.h"
#include "mail/LumoUtil.h"
#include "platform/ByteSink.h"
#include "platform/PlatformError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Splits on LF only, so CR stays at the end of a line. Because the loop runs while start <= size,
// the result always has at least one line: empty text gives one empty line, and "a\nb\n" gives
// "a", "b", "".
std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        lines.emplace_back(text.substr(start, stop - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

void DecodeUU(std::string_view text)
{
    TAttachedFile file;
    // The begin line comes first so that every fuzz line is read as the body of the encoded file.
    file.EncodedLines.push_back("begin 644 fuzz.bin");
    for (std::string& line : Lines(text))
        file.EncodedLines.push_back(std::move(line));
    // A platform::Error is an accepted refusal; any other exception or a crash ends the run as a
    // finding.
    try {
        file.UUDecode();
    } catch (const platform::Error&) {
    }
}

void DecodeBase64(std::string_view text)
{
    mail::Base64Decode(text);
    // The decoding stream must give the same bytes however the text is cut
    // into writes.
    platform::StringSink whole;
    platform::StringSink pieces;
    {
        // Each stream lives in its own block, so anything it writes when it is destroyed reaches
        // its sink before the two texts are compared.
        TBase64DecodingStream stream(whole);
        stream.Write(text);
    }
    {
        TBase64DecodingStream stream(pieces);
        // The piece sizes cycle 1, 3, 7, 2, 5, 11, 10, 8, 4, 9, 6, 13 and repeat, so a piece is
        // never empty; substr shortens the last piece at the end of the text.
        for (std::size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece * 2 % 13 + 1)
            stream.Write(text.substr(at, piece));
    }
    // A mismatch is turned into a crash so that the fuzzer records it.
    if (whole.Text() != pieces.Text())
        __builtin_trap();
    TAttachedFile file;
    // The same text is also decoded through the line-based path of TAttachedFile.
    file.EncodedLines = Lines(text);
    file.Base64Decode();
}

void Addresses(std::string_view text)
{
    // The results are thrown away: only crashes and hangs matter here.
    lumo_ExtractAddress(text, true);
    lumo_ExtractAlias(text, true);
    lumo_CleanUpAddresses(text);
    lumo_FormatAddress(text);
    lumo_UnQuote(text);
}

void HeaderLines(std::string_view text)
{
    const std::vector<std::string> lines = Lines(text);
    std::string value;
    lumo_FindFieldInHeaders("SUBJECT:", lines, value);
    lumo_FindFieldInHeaders("CONTENT-TYPE:", lines, value);
    for (const std::string& line : lines) {
        lumo_GetFieldValueFromLine("BOUNDARY=", line);
        lumo_GetBoundaryOutOfLine(line);
    }
    // DeleteHeaders gets a copy, leaving lines as they were read.
    std::vector<std::string> body = lines;
    lumo_DeleteHeaders(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The selector byte is read below, so empty input is returned before it.
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The selector byte modulo 6 picks one of six paths; the remaining bytes are the input.
    switch (data[0] % 6) {
    case 0:
        lumo_ConvertCharSet(text);
        break;
    case 1:
        Addresses(text);
        break;
    case 2:
        lumo_QuotedPrintableDecode(text);
        break;
    case 3:
        DecodeBase64(text);
        break;
    case 4:
        DecodeUU(text);
        break;
    default:
        HeaderLines(text);
        break;
    }
    return 0;
}
