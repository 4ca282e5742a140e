#pragma once

#include <map>
#include <string>
#include <string_view>

// The value of a structured header field such as Content-Type or
// Content-Disposition: the value proper and its parameters, read the way
// mail programs write them (RFC 2045 quoting, RFC 2231 continuations and
// charsets).
namespace mail {

struct HeaderParams {
    std::string value;                          // before the first ";", trimmed
    std::map<std::string, std::string> params;  // names in lower case, values decoded

    // The parameter's value, or empty when it is missing.
    std::string Get(const std::string& name) const;
};

// Parses an unfolded field value (the text after the colon).
// - A quoted value may hold ";" and blanks; a backslash quotes the next
//   character. An unquoted value runs to the next ";" and is trimmed, since
//   some programs write names with blanks unquoted.
// - "name*=charset'language'%XX..." is percent-decoded and converted to UTF-8.
// - "name*0", "name*1*", ... are joined in their numeric order from 0 on; the
//   charset of the first piece applies to all encoded pieces.
// - Where both forms of a name are present, the RFC 2231 form wins: programs
//   that write both put the exact name there.
// Encoded words inside a plain value are left for the caller.
HeaderParams ParseHeaderParams(std::string_view fieldValue);

}  // namespace mail
