#pragma once

#include <string>
#include <string_view>

namespace mail::sasl {

// Base64 on one line, whatever its length, as sign-in commands need it.
std::string Base64Line(std::string_view bytes);
// The bytes of a Base64 text.
std::string Base64Bytes(std::string_view text);

// A user name as a SASL name: "=" and "," escaped as "=3D" and "=2C", as
// they stand for themselves nowhere in a SCRAM or OAUTHBEARER message.
std::string SaslName(std::string_view user);

// The error a token mechanism's server sends (a JSON object such as
// {"status":"invalid_token","scope":"mail"}) as a readable line:
// "status invalid_token, scope mail". Text that is no such object is shown
// as it is. Control characters become '?', and the line is cut at 300
// characters, as the text comes from the server.
std::string DescribeTokenError(std::string_view json);

}  // namespace mail::sasl
