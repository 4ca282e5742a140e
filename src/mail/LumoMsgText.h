#pragma once

// Line and text helpers shared by the message parser, the message writer and
// the attachment codecs. Internal to the mail folder.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mail::msgtext {

// Lines of a message that point into text owned elsewhere (the raw message),
// so that parsing a large message does not copy it line by line.
using LineViews = std::vector<std::string_view>;

// Removes every byte of code 32 and below from both ends.
std::string_view Trim(std::string_view text);
std::string Upper(std::string_view text);
std::string Lower(std::string_view text);

// The lines of a stored or downloaded message: each ends at LF, a CR in front
// of the LF is dropped, and text after the last LF is a last line.
LineViews SplitMessage(std::string_view bytes);

// The lines of decoded text as a string list loads them: CR LF, LF and CR
// each end a line; text after the last line end is a last line.
std::vector<std::string> SplitText(std::string_view text);

// The pieces of a text between its line ends (CR LF, LF or CR); n line ends
// give n + 1 pieces, so empty lines and a trailing line end are kept.
std::vector<std::string> SplitAtLineEnds(std::string_view text);

// Every line followed by CR LF.
std::string JoinLines(std::span<const std::string_view> lines);
std::string JoinLines(std::span<const std::string> lines);

LineViews ViewsOf(std::span<const std::string> lines);

// The bytes of Base64 lines, decoded as the decoding stream does.
std::string DecodeBase64Lines(std::span<const std::string_view> lines);
// The bytes of a uuencoded block whose first line is its "begin" line.
std::string DecodeUULines(std::span<const std::string_view> lines);

}  // namespace mail::msgtext
