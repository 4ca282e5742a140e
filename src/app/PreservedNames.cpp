/*
 * The send side builds the preserved-names block from pairs, and the receive side cuts the block
 * off a body and reads the pairs back. Both sides use the same marker and token, so a block
 * written here reads back as the same pairs when no name or value holds ';', '=' or a line end.
 */
#include "app/PreservedNames.h"

#include <algorithm>
#include <cstring>

namespace app {

namespace {

// A token without '=' becomes a name with an empty value; for "a=b=c" the name is "a" and the
// value "bc".
stNamePair ReadPair(const std::string& token)
{
    const std::size_t equals = token.find('=');
    if (equals == std::string::npos)
        return {token, {}};
    std::string value = token.substr(equals + 1);
    std::erase(value, '=');
    return {token.substr(0, equals), value};
}

}  // namespace

std::string PreservedNamesBlock(const std::vector<stNamePair>& pairs)
{
    if (pairs.empty())
        return {};
    std::string block = std::string(kPreservedNamesMarker) + kPreservedNamesToken;
    for (const stNamePair& pair : pairs)
        block += ";" + pair.Name + "=" + pair.Value;
    return block;
}

std::vector<stNamePair> TakePreservedNames(std::string& bodyText)
{
    const std::size_t marker = bodyText.find(kPreservedNamesMarker);
    if (marker == std::string::npos)
        return {};
    // The section is copied before the body is cut, because the erase removes everything from the
    // marker to the end.
    std::string section = bodyText.substr(marker + std::strlen(kPreservedNamesMarker));
    bodyText.erase(marker);
    std::erase_if(section, [](char c) { return c == '\r' || c == '\n'; });

    std::vector<stNamePair> pairs;
    bool inPairs = false;
    std::size_t start = 0;
    while (start < section.size()) {
        // For the last token find gives npos, and min turns that into the end of the section; runs
        // of ';' leave empty tokens, which the next test skips.
        const std::size_t end = std::min(section.find(';', start), section.size());
        if (end > start) {
            const std::string token = section.substr(start, end - start);
            if (token == kPreservedNamesToken)
                inPairs = true;
            else if (inPairs)
                pairs.push_back(ReadPair(token));
        }
        start = end + 1;
    }
    return pairs;
}

}  // namespace app
