#pragma once

#include "app/PreservedNames.h"

#include <string>
#include <vector>

namespace receive {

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

}  // namespace receive
