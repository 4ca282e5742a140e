// The sign-in keys of a server section: a missing AuthMethod keeps the
// sign-in of old, the words are read in any case, a word the agent does not
// know refuses the connection, and TokenCommand gives a token (and makes the
// Password key optional) or a clear reason.

#include "app/SignIn.h"
#include "app/Config.h"
#include "platform/PlatformError.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using mail::sasl::Method;
using ::testing::HasSubstr;
using testsupport::TempDir;

stServer Load(const std::string& keys)
{
    TempDir dir;
    IniCoder coder(app::kSettingsKey);
    dir.Write("Vendalorn.ini", coder.Encode("[System]\nServerCount=1\n[Server1]\nServer=mail.example.test\n"
                                            "Login=agent\nSenderAddr=agent@example.test\nForeignDirRoot=\n" +
                                            keys) +
                                   '\0');
    const stSystem system = app::LoadSettings(coder, (dir / "Vendalorn.ini").string());
    return system.Servers.at(0);
}

TEST(SignInKeys, GiveTheMethodOrRefuseAnUnknownWord)
{
    const struct {
        const char* keys;
        std::optional<Method> method;
        bool allowPlain;
        const char* error;  // a piece of the refusal, or "" when none
    } cases[] = {
        {"Password=x\n", std::nullopt, false, ""},
        {"Password=x\nAuthMethod= auto \n", Method::Auto, false, ""},
        {"Password=x\nAuthMethod=scram-sha-256\nAllowPlainAuth=True\n", Method::ScramSha256, true, ""},
        {"Password=x\nAuthMethod=OAUTHBEARER\n", Method::OAuthBearer, false, ""},
        {"Password=x\nAuthMethod=CRAM-MD5\n", std::nullopt, false, "AuthMethod of mail.example.test is \"CRAM-MD5\""},
        {"TokenCommand=echo ya29.token\nAuthMethod=Auto\n", Method::Auto, false, ""},
        {"TokenCommand=false\nAuthMethod=Auto\n", Method::Auto, false,
         "TokenCommand of mail.example.test gave no token"},
        {"TokenCommand=true\nAuthMethod=Auto\n", Method::Auto, false, "gave an empty token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const stServer server = Load(c.keys);
        EXPECT_EQ(server.AllowPlainAuth, c.allowPlain);
        try {
            const app::SignIn signIn = app::SignInFor(server);
            EXPECT_STREQ(c.error, "");
            EXPECT_EQ(signIn.Method, c.method);
            EXPECT_EQ(signIn.Token, server.TokenCommand.empty() ? "" : "ya29.token");
        } catch (const platform::Error& e) {
            EXPECT_STRNE(c.error, "");
            EXPECT_THAT(e.Message(), HasSubstr(c.error));
        }
    }
}

}  // namespace
