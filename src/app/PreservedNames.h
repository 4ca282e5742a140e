#pragma once

#include <string>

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
};

namespace app {

inline constexpr const char* kPreservedNamesMarker = "%*!Vendalorn_Env!*%;";
inline constexpr const char* kPreservedNamesToken = "*PresNa*";

}  // namespace app
