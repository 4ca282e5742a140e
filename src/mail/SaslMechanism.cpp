/*
 * Implements PLAIN and LOGIN, and maps a mechanism name to its implementation. Each mechanism
 * keeps its own copy of the credentials. PLAIN puts everything into its first message and refuses
 * any challenge. LOGIN sends nothing first, then answers the user name and the password, one per
 * challenge. MakeMechanism passes the nonce source only to SCRAM.
 */
#include "mail/SaslMechanism.h"

#include "mail/SaslScram.h"
#include "mail/SaslToken.h"

namespace mail::sasl {

namespace {

class Plain final : public Mechanism {
public:
    explicit Plain(Credentials credentials) : credentials_(std::move(credentials)) {}
    std::string_view Name() const override { return "PLAIN"; }
    std::optional<std::string> Initial() override
    {
        // The authorization identity stays empty, so the message is NUL, user, NUL, password. For
        // user "u" and password "p" that is four bytes.
        return std::string(1, '\0') + credentials_.User + '\0' + credentials_.Password;
    }
    std::string Respond(std::string_view) override
    {
        // A server that asks once more after the credentials has refused them.
        throw MechanismError("the server asked for more than PLAIN gives");
    }

private:
    Credentials credentials_;
};

class Login final : public Mechanism {
public:
    explicit Login(Credentials credentials) : credentials_(std::move(credentials)) {}
    std::string_view Name() const override { return "LOGIN"; }
    std::optional<std::string> Initial() override { return std::nullopt; }
    // The prompts ("Username:", "Password:") are not read: the order is
    // what counts, and servers word them differently.
    std::string Respond(std::string_view) override
    {
        // answered_ counts the challenges met so far: the first gets the user, the second the
        // password, and a third throws.
        switch (answered_++) {
        case 0:
            return credentials_.User;
        case 1:
            return credentials_.Password;
        default:
            throw MechanismError("the server asked for more than LOGIN gives");
        }
    }

private:
    Credentials credentials_;
    int answered_ = 0;
};

}  // namespace

std::unique_ptr<Mechanism> MakePlain(const Credentials& credentials)
{
    return std::make_unique<Plain>(credentials);
}

std::unique_ptr<Mechanism> MakeLogin(const Credentials& credentials)
{
    return std::make_unique<Login>(credentials);
}

// Names match exactly and only in upper case, as OfferedMechanisms gives them. An unknown name
// yields null, which the caller must check.
std::unique_ptr<Mechanism> MakeMechanism(std::string_view name, const Credentials& credentials,
                                         const NonceSource& nonce)
{
    if (name == "PLAIN")
        return MakePlain(credentials);
    if (name == "LOGIN")
        return MakeLogin(credentials);
    if (name == "SCRAM-SHA-256")
        return MakeScram(ScramHash::Sha256, credentials, nonce);
    if (name == "SCRAM-SHA-1")
        return MakeScram(ScramHash::Sha1, credentials, nonce);
    if (name == "XOAUTH2")
        return MakeXOAuth2(credentials);
    if (name == "OAUTHBEARER")
        return MakeOAuthBearer(credentials);
    return nullptr;
}

}  // namespace mail::sasl
