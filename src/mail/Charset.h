#pragma once

#include <string>
#include <string_view>

// Character sets of mail texts. Names and subjects arrive in whatever charset
// the sending program chose; on this platform they are kept as UTF-8.
namespace mail {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates); ASCII is UTF-8.
bool IsValidUtf8(std::string_view text);
bool IsAscii(std::string_view text);

// The bytes, given in the named charset (any name iconv knows, in any case),
// as UTF-8. Text declared UTF-8 or US-ASCII, an unknown charset and bytes that
// are not valid in the charset come back unchanged: a name is better kept as
// it came than lost.
std::string ToUtf8(std::string_view bytes, std::string_view charset);

// The length of the character at the start of text: its UTF-8 sequence, or
// 1 for a byte that starts none. 0 for empty text.
std::size_t CharacterLength(std::string_view text);

// The length of the longest prefix of at most maxBytes bytes of UTF-8 text
// that does not cut a character (for text that is not UTF-8: maxBytes).
std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes);

}  // namespace mail
