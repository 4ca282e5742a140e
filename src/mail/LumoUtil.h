#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Free functions on header texts and address lists shared by the message
// model, the message writer and the protocol clients. None keeps state, none
// raises; texts are bytes and are never converted. To trim is to remove every
// byte of code 32 and below from both ends.

// The protocol clients' error event: the component (or its socket), a socket
// error code or the component's own code, and the last reply text.
using TOnError = std::function<void(void* sender, std::int32_t error, const std::string& msg)>;
// Progress of a retrieval, 0 to 100.
using TOnCodeProgressEvent = std::function<void(void* sender, std::uint16_t percent)>;

// True for exactly four dot-separated decimal fields of 0 to 255.
bool lumo_IsIPAddress(std::string_view text);

// The word at wordNumber (1-based; 0 acts as 1) of a reply line, words
// separated by blanks, with "(", ")", "{" and "}" removed, as an integer; the
// default when there is no such word or it is not a number.
std::int32_t lumo_StrWord2Int(std::string_view text, std::uint16_t wordNumber, std::int32_t defaultValue);

// The delimiter line ("--" + boundary) of a header line with a boundary
// parameter (quoted, bare or in RFC 2231 pieces); empty when the line has no
// "boundary" parameter.
std::string lumo_GetBoundaryOutOfLine(std::string_view line);

// The "Date:" header text of a local date and time, e.g.
// "Sat, 5 Dec 2026 09:05:03 +0100", with the zone of the system now.
std::string lumo_GetInternetDate(const std::tm& local);

// "<LUMO.yyyy.mm.dd." + 16 random letters a-t + "@" + host + ">".
std::string lumo_MakeUniqueID(std::string_view host);
// "--_LUMO_bound_" + 12 random letters a-y.
std::string lumo_GenerateBoundary();

// The folder for temporary files: $TMPDIR or /tmp, with a trailing "/".
std::string lumo_GetTempPath();

// The header text with its encoded words ("=?charset?Q|B?text?=") decoded;
// the bytes are taken as they are, the charset is not used (a coded
// identifier in a subject must arrive byte for byte). Blanks between two
// adjacent encoded words go. A word with another letter is dropped; from an
// unterminated word on the text is kept as it stands. Decoded text is not
// searched for further words.
std::string lumo_ConvertCharSet(std::string_view text);

// The bare address of "Name <addr>" or "addr (comment)", in angle brackets
// when asked.
std::string lumo_ExtractAddress(std::string_view text, bool addBrackets);
// The display name of an address (a comment in parentheses wins), without
// quotes and apostrophes, in double quotes when asked.
std::string lumo_ExtractAlias(std::string_view text, bool addQuotes);

// The text without any occurrence of the character.
std::string lumo_DelFromStr(std::string_view text, char c);

// Bare, lower-case addresses of a comma-separated list (quoted display names
// removed first, so their commas do not split). Empty entries give empty lines.
std::vector<std::string> lumo_CleanUpAddresses(std::string_view list);

// The list rewritten as "\"name\" <addr>" entries joined by ", ".
std::string lumo_FormatAddress(std::string_view list);

// The text without a leading and a trailing double quote or apostrophe.
std::string lumo_UnQuote(std::string_view text);

// The trimmed text after name (given in upper case, found anywhere in the
// line without regard to case), cut at its first ";" unless name is
// "SUBJECT:"; empty when the name is not in the line.
std::string lumo_GetFieldValueFromLine(std::string_view name, std::string_view line);

// Finds the header line that starts with name (upper case, with its colon) in
// the header block at the top of lines (up to the first empty line after any
// leading ones). On success value receives the line unfolded: each
// continuation line is appended as it stands, its leading blank included;
// otherwise value is untouched.
bool lumo_FindFieldInHeaders(std::string_view name, const std::vector<std::string>& lines, std::string& value);

// Removes the header block and the blank lines after it from the top of lines.
void lumo_DeleteHeaders(std::vector<std::string>& lines);

namespace mail {

// lumo_ConvertCharSet, with the text of each encoded word converted from its
// charset to UTF-8 (an unknown charset keeps its bytes): for file names,
// which are stored as UTF-8.
std::string DecodeHeaderTextToUtf8(std::string_view text);

// The system's zone now, as minutes to add to local time to get UTC (east of
// Greenwich is negative).
int SystemZoneBias();
// lumo_GetInternetDate with a given zone bias.
std::string FormatInternetDate(const std::tm& local, int zoneBiasMinutes);

}  // namespace mail
