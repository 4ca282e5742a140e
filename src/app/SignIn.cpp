/*
 * Builds a server's sign-in for one connection and hands it to a protocol client. SignInFor checks
 * AuthMethod and runs TokenCommand, and ApplySignIn copies the result onto the client.
 */
#include "app/SignIn.h"

#include "platform/PlatformError.h"
#include "platform/ProcessOutput.h"

namespace app {

SignIn SignInFor(const stServer& server)
{
    SignIn signIn;
    signIn.AllowPlain = server.AllowPlainAuth;
    // An empty AuthMethod leaves Method empty, which is the sign-in of old; only a word that
    // MethodFromWord rejects stops the connection.
    if (!server.AuthMethod.empty()) {
        signIn.Method = mail::sasl::MethodFromWord(server.AuthMethod);
        if (!signIn.Method)
            throw platform::Error("Sign-in error: AuthMethod of " + server.Server + " is \"" + server.AuthMethod +
                                  "\", not Auto, PLAIN, LOGIN, SCRAM-SHA-256, SCRAM-SHA-1, XOAUTH2 or OAUTHBEARER; "
                                  "not connecting");
    }
    // Without TokenCommand, Token stays empty and no command runs.
    if (server.TokenCommand.empty())
        return signIn;
    try {
        signIn.Token = platform::FirstOutputLine(platform::SplitCommandLine(server.TokenCommand));
    } catch (const platform::Error& e) {
        throw platform::Error("Sign-in error: TokenCommand of " + server.Server + " gave no token: " + e.Message());
    }
    if (signIn.Token.empty())
        throw platform::Error("Sign-in error: TokenCommand of " + server.Server + " gave an empty token");
    return signIn;
}

void ApplySignIn(const SignIn& signIn, mail::TLumoSocketClient& client)
{
    client.AuthMethod = signIn.Method;
    client.AccessToken = signIn.Token;
    client.AllowPlainAuth = signIn.AllowPlain;
}

}  // namespace app
