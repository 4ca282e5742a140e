#pragma once

#include "mail/LumoWire.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail::sasl {

// How a server's sign-in is chosen: Auto takes the strongest mechanism the
// server offers that the settings can serve; the others name one mechanism.
enum class Method { Auto, Plain, Login, ScramSha256, ScramSha1, XOAuth2, OAuthBearer };
inline constexpr Method kMethods[] = {Method::Auto,      Method::Plain,   Method::Login,      Method::ScramSha256,
                                      Method::ScramSha1, Method::XOAuth2, Method::OAuthBearer};

// The settings word of a method ("Auto", "PLAIN", "SCRAM-SHA-256", ...) and
// back (any case); nothing for a word that names no method.
std::string_view MethodWord(Method method);
std::optional<Method> MethodFromWord(std::string_view word);

enum class Protocol { Pop3, Imap, Smtp };

// What the choice depends on besides the server's offer.
struct Policy {
    // Nothing: no method set, the sign-in of old (POP3 USER and PASS, IMAP
    // LOGIN, SMTP AUTH LOGIN, or PLAIN where an SMTP server offers only that).
    std::optional<Method> method;
    bool token = false;       // an access token is at hand
    bool encrypted = false;   // the connection is encrypted
    bool allowPlain = false;  // secrets may go over a plain connection
};

struct Choice {
    // The mechanism, or empty for the protocol's own password command (POP3
    // USER and PASS, IMAP LOGIN).
    std::string mechanism;
    // Non-empty when nothing can be used; then it says why.
    std::string error;
};

// The mechanisms a server offers (upper case), or nothing when it announced
// no list; the choice for the policy.
Choice Choose(Protocol protocol, const Policy& policy, const std::optional<std::vector<std::string>>& offered);

// The mechanisms a server announces in its capabilities (upper case): the
// EHLO "AUTH" line (also the older "AUTH=" form), the CAPA "SASL" line, the
// IMAP "AUTH=" capabilities. Nothing when it announces no list; an IMAP
// server that lists capabilities without any "AUTH=" offers none.
std::optional<std::vector<std::string>> OfferedMechanisms(Protocol protocol, const wire::Capabilities& capabilities);

}  // namespace mail::sasl
