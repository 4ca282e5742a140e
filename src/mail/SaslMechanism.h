#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mail::sasl {

// Who signs in: the user name with a password, or with an OAuth 2.0 access
// token for the token mechanisms.
struct Credentials {
    std::string User;
    std::string Password;
    std::string Token;
};

// A server answer a mechanism cannot accept: a challenge it cannot read, a
// nonce that is not its own, a wrong server signature.
class MechanismError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client side of one SASL mechanism (RFC 4422), as a small state machine:
// its first message, then one answer per server challenge, then, once the
// server reports success, whether the client is content too. Messages are
// raw bytes; the protocol clients carry them in Base64.
class Mechanism {
public:
    virtual ~Mechanism() = default;

    // The name as servers announce it, e.g. "SCRAM-SHA-256".
    virtual std::string_view Name() const = 0;
    // The client's first message, or nothing when the server speaks first.
    virtual std::optional<std::string> Initial() = 0;
    // The answer to a server challenge. Throws MechanismError when the
    // challenge shows that the exchange cannot succeed.
    virtual std::string Respond(std::string_view challenge) = 0;
    // True when the exchange is complete from the client's side; a server
    // that reports success too early (SCRAM without its proof) is refused.
    virtual bool Complete() const { return true; }
    // Whether the mechanism carries the secret itself (PLAIN, LOGIN, a
    // token), so that it belongs only on an encrypted connection.
    virtual bool RevealsSecret() const { return true; }
    // Why the server refused, as far as a challenge said (the error of a
    // token mechanism); empty otherwise.
    const std::string& ServerReason() const { return serverReason_; }

protected:
    std::string serverReason_;
};

// The SCRAM client nonce; null for a random one (tests put their own).
using NonceSource = std::function<std::string()>;

// The mechanism of that name (upper case) for the credentials, or null for a
// name this client does not know.
std::unique_ptr<Mechanism> MakeMechanism(std::string_view name, const Credentials& credentials,
                                         const NonceSource& nonce = nullptr);

// RFC 4616: authorization identity left empty, user and password.
std::unique_ptr<Mechanism> MakePlain(const Credentials& credentials);
// The user name and the password, each as the answer to one challenge.
std::unique_ptr<Mechanism> MakeLogin(const Credentials& credentials);

}  // namespace mail::sasl
