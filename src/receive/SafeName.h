#pragma once

#include <string>

namespace receive {

// The longest file name, in bytes, that storing gives a file: room is left
// for a numbered variant and for the temporary name it is written under.
inline constexpr std::size_t kMaxStoredNameBytes = 200;

// A plain file name for a name that comes from a message, so that the file
// stays in its folder: only the part after the last "/" counts, control
// characters (bytes below 32 and 127) are dropped, a name that is then
// empty, "." or ".." becomes fallback, and a name longer than
// kMaxStoredNameBytes is shortened in front of its extension without
// splitting a UTF-8 character. Names that need none of this come back as
// they are.
std::string SafeFileName(const std::string& name, const std::string& fallback);

// The text with control characters shown as \xNN, for a log line that must
// stay one line.
std::string Printable(const std::string& text);

}  // namespace receive
