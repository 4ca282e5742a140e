/*
 * Provides the two OAuth 2.0 SASL mechanisms through one class whose flag chooses XOAUTH2 or
 * OAUTHBEARER. Initial sends the whole token at once. Respond is meant to run at most once, when
 * the server refuses the token, and it records the server's reason.
 */
#include "mail/SaslToken.h"

#include "mail/SaslText.h"

namespace mail::sasl {

namespace {

class TokenMechanism final : public Mechanism {
public:
    TokenMechanism(bool bearer, Credentials credentials) : bearer_(bearer), credentials_(std::move(credentials)) {}

    std::string_view Name() const override { return bearer_ ? "OAUTHBEARER" : "XOAUTH2"; }

    std::optional<std::string> Initial() override
    {
        // Both forms end their first message with two 0x01 separators after the auth field.
        const std::string auth = "auth=Bearer " + credentials_.Token + "\x01\x01";
        if (bearer_)
            return "n,a=" + SaslName(credentials_.User) + ",\x01" + auth;
        return "user=" + credentials_.User + "\x01" + auth;
    }

    std::string Respond(std::string_view challenge) override
    {
        // A second challenge means the exchange has broken down, so it is raised as an error
        // rather than answered.
        if (answered_)
            throw MechanismError("the server asked again after refusing the token");
        answered_ = true;
        serverReason_ = DescribeTokenError(challenge);
        return bearer_ ? std::string("\x01") : std::string();
    }

private:
    bool bearer_;
    Credentials credentials_;
    bool answered_ = false;
};

}  // namespace

std::unique_ptr<Mechanism> MakeXOAuth2(const Credentials& credentials)
{
    return std::make_unique<TokenMechanism>(false, credentials);
}

std::unique_ptr<Mechanism> MakeOAuthBearer(const Credentials& credentials)
{
    return std::make_unique<TokenMechanism>(true, credentials);
}

}  // namespace mail::sasl
