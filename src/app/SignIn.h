#pragma once

#include "app/Config.h"
#include "mail/LumoSocketClient.h"
#include "mail/SaslChoice.h"

#include <optional>
#include <string>

namespace app {

// How a client signs in to a server on one connection.
struct SignIn {
    std::optional<mail::sasl::Method> Method;  // nothing: the sign-in of old
    std::string Token;                         // the access token, when TokenCommand is set
    bool AllowPlain = false;
};

// The sign-in of the server for one connection: its AuthMethod, and the
// token of its TokenCommand, which is run now (so once per connection: a
// token may expire between connections). Throws platform::Error naming the
// key when AuthMethod is a word the agent does not know, or the command
// gives no token.
SignIn SignInFor(const stServer& server);

// Hands the sign-in to a protocol client.
void ApplySignIn(const SignIn& signIn, mail::TLumoSocketClient& client);

}  // namespace app
