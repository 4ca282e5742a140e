/*
 * Decides which SASL mechanism a sign-in uses, if any, and reads the offered mechanisms out of a
 * server's capabilities. OfferedMechanisms turns EHLO, CAPA or IMAP capabilities into an
 * upper-case list, or nothing when no list was announced. Choose weighs that list against the
 * Policy. With no method set, it keeps the older sign-in. With Auto, it walks a preference order.
 * With one named method, it only checks that the method can be served. A Choice whose error is set
 * carries a sentence ready for the log.
 */
#include "mail/SaslChoice.h"

#include "mail/LumoMsgText.h"
#include "mail/LumoWire.h"

#include <algorithm>
#include <array>

namespace mail::sasl {

namespace {

struct Named {
    Method method;
    std::string_view word;
};

constexpr std::array kWords{
    Named{Method::Auto, "Auto"},
    Named{Method::Plain, "PLAIN"},
    Named{Method::Login, "LOGIN"},
    Named{Method::ScramSha256, "SCRAM-SHA-256"},
    Named{Method::ScramSha1, "SCRAM-SHA-1"},
    Named{Method::XOAuth2, "XOAUTH2"},
    Named{Method::OAuthBearer, "OAUTHBEARER"},
};

// True for every mechanism except the SCRAM ones, since all the others carry the password or token
// itself and so need encryption or AllowPlainAuth.
bool Secret(std::string_view mechanism)
{
    return !mechanism.starts_with("SCRAM-");
}

bool Token(std::string_view mechanism)
{
    return mechanism == "XOAUTH2" || mechanism == "OAUTHBEARER";
}

// Joins the names with single blanks for error text, so {"PLAIN","LOGIN"} becomes "PLAIN LOGIN".
// An empty list gives "none".
std::string List(const std::vector<std::string>& offered)
{
    std::string list;
    for (const std::string& name : offered)
        list += (list.empty() ? "" : " ") + name;
    return list.empty() ? "none" : list;
}

std::string_view OwnCommand(Protocol protocol)
{
    return protocol == Protocol::Pop3 ? "USER/PASS" : "LOGIN";
}

constexpr std::string_view kPlainConnection =
    " would go over a connection without encryption; set ReceiveTLS or SendTLS, or AllowPlainAuth=Yes";

// The checks run in a fixed order. A token mechanism without a token fails first. Then a
// secret-revealing mechanism on a plain connection fails. Last, a mechanism missing from an
// announced list fails.
Choice OneMechanism(const Policy& policy, const std::optional<std::vector<std::string>>& offered)
{
    const std::string name(MethodWord(*policy.method));
    if (Token(name) && !policy.token)
        return {{}, name + " needs an access token: set TokenCommand"};
    if (Secret(name) && !policy.encrypted && !policy.allowPlain)
        return {{}, "the " + name + " sign-in" + std::string(kPlainConnection)};
    // A server that announces no list may still know the mechanism; its
    // answer tells.
    if (offered && std::find(offered->begin(), offered->end(), name) == offered->end())
        return {{}, "the server does not offer " + name + " (it offers: " + List(*offered) + ")"};
    return {name, {}};
}

// Walks the token names when a token is at hand, and the password names otherwise, strongest
// first, and takes the first offered one the connection allows. For example, suppose the
// connection is unencrypted and AllowPlainAuth is off. An offer of {"LOGIN","PLAIN","SCRAM-SHA-1"}
// yields SCRAM-SHA-1. An offer of {"LOGIN","PLAIN"} yields an error naming PLAIN.
Choice Automatic(Protocol protocol, const Policy& policy, const std::optional<std::vector<std::string>>& offered)
{
    static const std::vector<std::string> kTokens{"OAUTHBEARER", "XOAUTH2"};
    static const std::vector<std::string> kPasswords{"SCRAM-SHA-256", "SCRAM-SHA-1", "PLAIN", "LOGIN"};
    const bool plainAllowed = policy.encrypted || policy.allowPlain;
    // An unannounced list counts as empty here. Auto then matches nothing, so POP3 and IMAP fall
    // back to their own command and SMTP reports "none".
    const std::vector<std::string> list = offered.value_or(std::vector<std::string>{});
    std::string inClear;  // an offered mechanism the missing encryption rules out
    for (const std::string& name : policy.token ? kTokens : kPasswords) {
        if (std::find(list.begin(), list.end(), name) == list.end())
            continue;
        if (Secret(name) && !plainAllowed) {
            // Only the first ruled-out name, which is the strongest, is kept for the message.
            inClear = inClear.empty() ? name : inClear;
            continue;
        }
        return {name, {}};
    }
    if (!inClear.empty())
        return {{}, "the " + inClear + " sign-in" + std::string(kPlainConnection)};
    if (policy.token)
        return {{}, "the server offers no token sign-in (it offers: " + List(list) + ")"};
    // POP3 and IMAP have a password command of their own beside SASL.
    if (protocol != Protocol::Smtp) {
        if (!plainAllowed)
            return {{}, "the password (" + std::string(OwnCommand(protocol)) + ")" + std::string(kPlainConnection)};
        return {{}, {}};
    }
    return {{}, "the server offers no sign-in this client can use (it offers: " + List(list) + ")"};
}

// Splits blank-separated words into upper case. The first empty word after trimming ends the loop.
std::vector<std::string> MechanismWords(std::string_view words)
{
    std::vector<std::string> names;
    for (std::size_t position = 1;; ++position) {
        const std::string_view word = msgtext::Trim(wire::Word(words, position));
        if (word.empty())
            break;
        names.push_back(msgtext::Upper(word));
    }
    return names;
}

}  // namespace

std::string_view MethodWord(Method method)
{
    for (const Named& named : kWords)
        if (named.method == method)
            return named.word;
    return {};
}

std::optional<Method> MethodFromWord(std::string_view word)
{
    // Both sides are compared in upper case, so "auto" and "scram-sha-1" match.
    const std::string upper = msgtext::Upper(msgtext::Trim(word));
    for (const Named& named : kWords)
        if (msgtext::Upper(named.word) == upper)
            return named.method;
    return std::nullopt;
}

Choice Choose(Protocol protocol, const Policy& policy, const std::optional<std::vector<std::string>>& offered)
{
    // With no method set, POP3 and IMAP keep their own command. SMTP uses AUTH LOGIN unless an
    // announced list has PLAIN without LOGIN. So {"PLAIN","XOAUTH2"} gives PLAIN, while an
    // unannounced list gives LOGIN.
    if (!policy.method) {
        if (protocol != Protocol::Smtp)
            return {{}, {}};
        // Servers that know only PLAIN refuse AUTH LOGIN outright.
        const bool onlyPlain = offered && std::find(offered->begin(), offered->end(), "LOGIN") == offered->end() &&
                               std::find(offered->begin(), offered->end(), "PLAIN") != offered->end();
        return {onlyPlain ? "PLAIN" : "LOGIN", {}};
    }
    if (*policy.method == Method::Auto)
        return Automatic(protocol, policy, offered);
    return OneMechanism(policy, offered);
}

std::optional<std::vector<std::string>> OfferedMechanisms(Protocol protocol, const wire::Capabilities& capabilities)
{
    std::optional<std::vector<std::string>> offered;
    for (const wire::Capability& capability : capabilities) {
        const std::string_view name = capability.Name;
        // Any IMAP capability at all makes the list exist. A server that lists capabilities
        // without "AUTH=" therefore yields an empty list rather than nothing. Names are not
        // deduplicated on this path.
        if (protocol == Protocol::Imap) {
            offered = offered.value_or(std::vector<std::string>{});
            if (name.starts_with("AUTH=") && name.size() > 5)
                offered->emplace_back(name.substr(5));
            continue;
        }
        std::string words;
        // The older SMTP form puts the first mechanism into the name: "AUTH=LOGIN" with params
        // "PLAIN" gives the words "LOGIN PLAIN".
        if (protocol == Protocol::Smtp && name.starts_with("AUTH="))
            words = std::string(name.substr(5)) + " " + capability.Params;
        else if (name == (protocol == Protocol::Smtp ? "AUTH" : "SASL"))
            words = capability.Params;
        else
            continue;
        // Creates the list on the first matching line and keeps it on later ones, adding only
        // names not yet present. This way the "AUTH" and "AUTH=" lines of one reply merge.
        std::vector<std::string>& list = offered.emplace(offered.value_or(std::vector<std::string>{}));
        for (std::string& word : MechanismWords(words))
            if (std::find(list.begin(), list.end(), word) == list.end())
                list.push_back(std::move(word));
    }
    return offered;
}

}  // namespace mail::sasl
