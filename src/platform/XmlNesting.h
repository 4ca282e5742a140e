#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The deepest element nesting that the XML reader is given. tinyxml descends
// one function call per level, so a file of some ten thousand nested
// elements would overflow the stack; the data files this program reads nest
// a few levels.
inline constexpr std::size_t kMaxXmlNesting = 64;

// True when no element of the XML text lies deeper than limit levels. Start
// tags, end tags, empty-element tags, comments, CDATA sections, declarations
// and processing instructions are told apart the way tinyxml reads them,
// quoted attribute values included, so that the count is never lower than
// the depth tinyxml would descend to; text that is no XML passes.
bool XmlNestingWithin(std::string_view text, std::size_t limit);

}  // namespace platform
