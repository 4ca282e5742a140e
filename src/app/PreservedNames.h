#pragma once

#include <string>
#include <vector>

// The preserved-names block: the sending side writes it at the end of a body
// so that the receiving side can store each attachment under the name its
// file had in the outbox. It reads: the marker, the token, then
// ";"-separated name=value pairs.

// One preserved attachment name: the companion file's own name (Name) and the
// configured name it travels under (Value). The receiving side stores the
// attachment called Value under Name.
struct stNamePair {
    std::string Name;
    std::string Value;

    bool operator==(const stNamePair&) const = default;
};

namespace app {

inline constexpr const char* kPreservedNamesMarker = "%*!Vendalorn_Env!*%;";
inline constexpr const char* kPreservedNamesToken = "*PresNa*";

// The block for the pairs, written by the send side as the body's last
// line: the marker "%*!Vendalorn_Env!*%;*PresNa*" and ";" Name "=" Value for
// each pair; empty without pairs.
std::string PreservedNamesBlock(const std::vector<stNamePair>& pairs);

// Cuts the preserved-names block off the body text (at the first marker; the
// body keeps what stands before it) and gives its pairs in order: tokens
// split at runs of ";", those before the first "*PresNa*" ignored, each
// later one read as name "=" value with any further "=" dropped.
//
// The body text ends every line with CR LF, and the block travels as a line
// of the body, so line ends are taken out of the block before it is split:
// otherwise the last value would carry them and never equal an attachment
// name.
std::vector<stNamePair> TakePreservedNames(std::string& bodyText);

}  // namespace app
