#pragma once

#include <cstdint>

// How a value, an identifier, a message part or a data file is coded. Stored
// as one byte; any value other than these acts like cdNone.
enum enCoderType : std::uint8_t {
    cdNone = 0,
    cdIniCoder = 1,  // the keyed DataCoder, called "INICODER" in the settings
    cdMime = 2,      // Base64
};
