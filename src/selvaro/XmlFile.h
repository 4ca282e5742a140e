#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace selvaro {

// The deepest element nesting a loaded document may have. tinyxml descends
// one function call per level, so a file of some ten thousand nested elements
// would overflow the host program's stack; qorvsrv.xml nests three levels.
constexpr std::size_t kMaxXmlNesting = 64;

// True when no element of the XML text lies deeper than limit levels, counted
// the way tinyxml reads tags (quoted attribute values, comments, CDATA,
// declarations), never lower than the depth it would descend to.
bool XmlNestingWithin(std::string_view text, std::size_t limit);

// Loads the document from a regular file in tinyxml's single-byte legacy
// mode. A FIFO, a device or a folder is refused without waiting for a
// writer, and so is a document nested deeper than kMaxXmlNesting. Answers
// whether the document was loaded.
bool LoadXmlFile(TiXmlDocument& document, const std::string& path);

}  // namespace selvaro
