/*
 * Checks the SASL sign-in code against fixed expectations. It covers the SCRAM client against
 * known vectors and against malformed server messages, the wire formats of PLAIN, LOGIN and the
 * two token mechanisms, the reading of token error JSON, the Exchange loop that turns a mechanism
 * into protocol lines, and Choose, which picks a mechanism from a policy and a server's offer.
 * Each mechanism object is driven in call order: Initial once, then Respond for each server
 * challenge, with Complete or ServerReason read afterwards. Exchange is driven by a scripted
 * server that replays ServerTurn values and records every line the client sends.
 */
#include "mail/SaslChoice.h"
#include "mail/SaslExchange.h"
#include "mail/SaslScram.h"
#include "mail/SaslText.h"
#include "mail/SaslToken.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace mail::sasl;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The SCRAM vectors below were computed for exactly this name and password, so changing either
// makes every vector test fail; the third member, the token, is left empty.
const Credentials kUser{"user", "pencil", {}};

// One SCRAM run: the nonce the client is made to generate, the server's first message built on it,
// the client's final message with its proof, and the server's final message with its signature.
struct ScramVector {
    const char* name;
    ScramHash hash;
    const char* nonce;
    const char* serverFirst;
    const char* clientFinal;
    const char* serverFinal;
};

// RFC 5802 section 5 and RFC 7677 section 3.
const ScramVector kScramVectors[] = {
    {"Sha1", ScramHash::Sha1, "fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {"Sha256", ScramHash::Sha256, "rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
};

// Runs each test below once for every row of kScramVectors.
class ScramExample : public ::testing::TestWithParam<ScramVector> {};

// Follows a full exchange: the initial message carries the no-channel-binding header, the user
// name and the fixed nonce. The answer to the server's first message must match the vector byte
// for byte. Complete stays false until the server's signature has been checked, and the password
// is never sent, so RevealsSecret is false.
TEST_P(ScramExample, ProvesThePasswordAndChecksTheServersProof)
{
    const ScramVector& v = GetParam();
    auto scram = MakeScram(v.hash, kUser, [&] { return std::string(v.nonce); });
    EXPECT_FALSE(scram->RevealsSecret());
    EXPECT_EQ(scram->Initial(), std::string("n,,n=user,r=") + v.nonce);
    EXPECT_EQ(scram->Respond(v.serverFirst), v.clientFinal);
    EXPECT_FALSE(scram->Complete());
    EXPECT_EQ(scram->Respond(v.serverFinal), "");
    EXPECT_TRUE(scram->Complete());
}

// A final message whose signature differs from the one the client computes must throw rather than
// return, and must leave the mechanism incomplete, so a caller cannot count it as signed in.
TEST_P(ScramExample, AWrongServerSignatureIsAFailedSignIn)
{
    const ScramVector& v = GetParam();
    auto scram = MakeScram(v.hash, kUser, [&] { return std::string(v.nonce); });
    scram->Initial();
    scram->Respond(v.serverFirst);
    EXPECT_THROW(scram->Respond("v=AAAAAAAAAAAAAAAAAAAAAAAAAAA="), MechanismError);
    EXPECT_FALSE(scram->Complete());
}

INSTANTIATE_TEST_SUITE_P(Rfc, ScramExample, ::testing::ValuesIn(kScramVectors),
                         [](const auto& row) { return std::string(row.param.name); });

// With the client nonce fixed at "abc", each server-first message is refused, and the thrown text
// must contain the listed word. The rows cover a nonce not starting with the client's, a nonce
// adding nothing to it, a missing salt or iteration count, a zero, overflowing or non-numeric
// count, a mandatory extension, and an empty salt.
TEST(Scram, RefusesServerFirstMessagesThatCannotBeTrusted)
{
    const struct {
        const char* serverFirst;
        const char* complaint;
    } cases[] = {
        {"r=other3rfc,s=QSXCR+Q6sek8bf92,i=4096", "nonce"},
        {"r=abc,s=QSXCR+Q6sek8bf92,i=4096", "nonce"},  // nothing of the server's own
        {"r=abcdef,i=4096", "lacks"},
        {"r=abcdef,s=QSXCR+Q6sek8bf92", "lacks"},
        {"r=abcdef,s=QSXCR+Q6sek8bf92,i=0", "iterations"},
        {"r=abcdef,s=QSXCR+Q6sek8bf92,i=99999999999", "iterations"},
        {"r=abcdef,s=QSXCR+Q6sek8bf92,i=12x", "iterations"},
        {"m=ext,r=abcdef,s=QSXCR+Q6sek8bf92,i=4096", "extension"},
        {"r=abcdef,s=,i=4096", "salt"},
    };
    // A fresh mechanism for each row, because a refused message leaves the previous one in an
    // unusable state.
    for (const auto& c : cases) {
        auto scram = MakeScram(ScramHash::Sha256, kUser, [] { return std::string("abc"); });
        scram->Initial();
        // Accepting the message counts as a failure of this test; only a MechanismError with the
        // expected word passes.
        try {
            scram->Respond(c.serverFirst);
            ADD_FAILURE() << c.serverFirst << " was accepted";
        } catch (const MechanismError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.complaint)) << c.serverFirst;
        }
    }
}

// In the user name, '=' must go out as =3D and ',' as =2C, since both are separators in SCRAM
// messages: "a=b,c" becomes "a=3Db=2Cc".
TEST(Scram, EscapesTheUserNameAndReportsTheServersError)
{
    auto scram = MakeScram(ScramHash::Sha1, {"a=b,c", "pw", {}}, [] { return std::string("n0"); });
    EXPECT_EQ(scram->Initial(), "n,,n=a=3Db=2Cc,r=n0");
    // An iteration count of 1 is accepted, which keeps this test quick while reaching the final
    // step.
    scram->Respond("r=n0xyz,s=QSXCR+Q6sek8bf92,i=1");
    // A server "e=" message ends the exchange with an exception, and the text after "e=" stays
    // readable through ServerReason.
    EXPECT_THROW(scram->Respond("e=invalid-proof"), MechanismError);
    EXPECT_EQ(scram->ServerReason(), "invalid-proof");
}

// Shows the first client message of each simple mechanism for one set of credentials holding a
// name, a password and a token.
TEST(SimpleMechanisms, CarryTheirCredentialsAsTheRfcsSay)
{
    const Credentials who{"tim", "tanstaaftanstaaf", "ya29.token"};
    // PLAIN is NUL, name, NUL, password: 1 + 3 + 1 + 16 = 21 bytes. The length must be given
    // explicitly because the literal begins with a NUL.
    EXPECT_EQ(MakeMechanism("PLAIN", who)->Initial(), std::string("\0tim\0tanstaaftanstaaf", 21));
    auto login = MakeMechanism("LOGIN", who);
    // LOGIN sends nothing with the command. It answers the first challenge with the name and the
    // second with the password, and any third challenge throws.
    EXPECT_EQ(login->Initial(), std::nullopt);
    EXPECT_EQ(login->Respond("Username:"), "tim");
    EXPECT_EQ(login->Respond("Password:"), "tanstaaftanstaaf");
    EXPECT_THROW(login->Respond("More:"), MechanismError);
    // XOAUTH2 joins its fields with \x01 and ends with two \x01 bytes; the password plays no part.
    EXPECT_EQ(MakeMechanism("XOAUTH2", who)->Initial(),
              "user=tim\x01"
              "auth=Bearer ya29.token\x01\x01");
    EXPECT_EQ(MakeMechanism("OAUTHBEARER", who)->Initial(),
              "n,a=tim,\x01"
              "auth=Bearer ya29.token\x01\x01");
    // A mechanism name the factory does not know yields a null pointer, not an exception.
    EXPECT_EQ(MakeMechanism("CRAM-MD5", who), nullptr);
    // Each of these sends a password or a token in recoverable form, unlike SCRAM above.
    for (const char* name : {"PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER"})
        EXPECT_TRUE(MakeMechanism(name, who)->RevealsSecret()) << name;
}

// When a token is refused, the server sends a JSON error as a challenge. OAUTHBEARER answers it
// with a single \x01 and throws on a second one. XOAUTH2 answers with an empty line. Both turn the
// JSON into a readable reason.
TEST(TokenMechanisms, NoteTheServersErrorAndEndTheExchangeAsEachWants)
{
    const std::string error = R"({"status":"invalid_token","scope":"mail","openid-configuration":"https://x/"})";
    auto bearer = MakeOAuthBearer({"u", {}, "t"});
    // The \x01 reply lets the server finish with its failure reply instead of waiting for more
    // client data.
    EXPECT_EQ(bearer->Respond(error), "\x01");
    EXPECT_EQ(bearer->ServerReason(), "status invalid_token, scope mail, openid-configuration https://x/");
    // A second error challenge after the \x01 reply is treated as a broken exchange.
    EXPECT_THROW(bearer->Respond(error), MechanismError);
    auto xoauth = MakeXOAuth2({"u", {}, "t"});
    EXPECT_EQ(xoauth->Respond(R"({"status":"400","schemes":"Bearer"})"), "");
    EXPECT_EQ(xoauth->ServerReason(), "status 400, schemes Bearer");
}

// DescribeTokenError turns a JSON object into "key value" pairs joined by ", ". Text that does not
// parse as an object is returned as it came, except that control characters are replaced.
TEST(TokenError, ReadsTheJsonAndKeepsOtherTextReadable)
{
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {R"({"status":"401"})", "status 401"},
        {R"( { "status" : 401 , "ok": false } )", "status 401, ok false"},
        {R"({"status":"a\"b"})", "status a\"b"},
        {"not json", "not json"},
        {R"({"status":"x")", R"({"status":"x")"},
        {"line\r\nbreak", "line??break"},
        {"{}", "{}"},
    };
    // Rows show: string and bare number values print the same; whitespace around tokens is
    // ignored; an escaped quote is unescaped; an unclosed object or an empty object stays as raw
    // text; CR and LF each become '?'.
    for (const auto& c : cases)
        EXPECT_EQ(DescribeTokenError(c.text), c.line) << c.text;
    // Long input is cut, so a 1000-character reason comes back as 300 characters.
    EXPECT_EQ(DescribeTokenError(std::string(1000, 'x')).size(), 300u);
}

// A server scripted as a list of answers, for the exchange alone.
struct FakeServer {
    // The turns are consumed from the front in the order given.
    FakeServer(std::initializer_list<ServerTurn> script = {}) : turns(script) {}
    std::deque<ServerTurn> turns;
    std::vector<std::string> sent;
    // With the default SIZE_MAX limit, any initial response fits on the command line. Smaller
    // limits force it to wait for the server's go-ahead.
    Outcome Run(Mechanism& mechanism, std::size_t initialLimit = SIZE_MAX)
    {
        // The command is "AUTH " plus the mechanism's own name, so the name each factory reports
        // shows up in the recorded lines.
        return Exchange(
            mechanism, "AUTH " + std::string(mechanism.Name()), initialLimit,
            [this](const std::string& line) { sent.push_back(line); },
            [this] {
                // Once the script runs out, every further read is a failure, so an exchange that
                // asks for more than was scripted ends instead of waiting.
                if (turns.empty())
                    return ServerTurn{ServerTurn::Kind::Failure, "closed"};
                ServerTurn turn = turns.front();
                turns.pop_front();
                return turn;
            });
    }
};

using Kind = ServerTurn::Kind;

// The line limit decides whether PLAIN's Base64 initial response rides on the AUTH command or
// follows an empty challenge.
TEST(Exchange, SendsTheInitialResponseWithTheCommandOrAfterTheGoAhead)
{
    FakeServer with{{{Kind::Success, "ok"}}};
    auto plain = MakePlain({"u", "p", {}});
    EXPECT_TRUE(with.Run(*plain).signedIn);
    EXPECT_THAT(with.sent, ElementsAre("AUTH PLAIN AHUAcA=="));

    FakeServer without{{{Kind::Challenge, ""}, {Kind::Success, "ok"}}};
    // A limit of 0 never fits, so the command goes alone and the response follows the server's
    // empty challenge.
    EXPECT_TRUE(without.Run(*plain, 0).signedIn);
    EXPECT_THAT(without.sent, ElementsAre("AUTH PLAIN", "AHUAcA=="));

    // A line longer than the protocol allows waits for the go-ahead.
    FakeServer tooLong{{{Kind::Challenge, ""}, {Kind::Success, "ok"}}};
    // "AUTH PLAIN AHUAcA==" is 19 characters, so a limit of 18 is one short and the same split as
    // above results.
    EXPECT_TRUE(tooLong.Run(*plain, std::string("AUTH PLAIN AHUAcA==").size() - 1).signedIn);
    EXPECT_THAT(tooLong.sent, ElementsAre("AUTH PLAIN", "AHUAcA=="));

    // Credentials with every member empty still produce and send a PLAIN response rather than
    // skipping sign-in.
    FakeServer empty{{{Kind::Success, "ok"}}};
    auto nobody = MakePlain({});
    EXPECT_TRUE(empty.Run(*nobody).signedIn);
    EXPECT_THAT(empty.sent, ElementsAre("AUTH PLAIN AAA="));
}

// A success reply only counts for SCRAM once the server has proved it knows the password. This
// uses the SHA-256 row, so the command names SCRAM-SHA-256.
TEST(Exchange, ScramNeedsTheServersProofBeforeSuccessCounts)
{
    const ScramVector& v = kScramVectors[1];
    auto early = MakeScram(v.hash, kUser, [&] { return std::string(v.nonce); });
    // The scripted server jumps from the first challenge straight to success, never sending its
    // signature.
    FakeServer server{{{Kind::Challenge, Base64Line(v.serverFirst)}, {Kind::Success, "ok"}}};
    const Outcome outcome = server.Run(*early);
    EXPECT_FALSE(outcome.signedIn);
    EXPECT_THAT(outcome.reason, HasSubstr("without proving"));

    auto wrong = MakeScram(v.hash, kUser, [&] { return std::string(v.nonce); });
    FakeServer forged{
        {{Kind::Challenge, Base64Line(v.serverFirst)}, {Kind::Challenge, Base64Line("v=AAAA")}, {Kind::Success, "ok"}}};
    // A forged final challenge is answered with "*", which cancels the exchange, and the later
    // success reply is not believed.
    const Outcome refused = forged.Run(*wrong);
    EXPECT_FALSE(refused.signedIn);
    EXPECT_THAT(refused.reason, HasSubstr("signature is wrong"));
    // The last recorded line is the cancel, so nothing was sent after the wrong signature was
    // found.
    EXPECT_EQ(forged.sent.back(), "*");

    auto good = MakeScram(v.hash, kUser, [&] { return std::string(v.nonce); });
    FakeServer honest{{{Kind::Challenge, Base64Line(v.serverFirst)},
                       {Kind::Challenge, Base64Line(v.serverFinal)},
                       {Kind::Success, "ok"}}};
    // The honest run ends with an empty client line after the server's final challenge, because
    // SCRAM has nothing more to send but the protocol expects an answer.
    EXPECT_TRUE(honest.Run(*good).signedIn);
    EXPECT_THAT(honest.sent, ElementsAre("AUTH SCRAM-SHA-256 " + Base64Line(std::string("n,,n=user,r=") + v.nonce),
                                         Base64Line(v.clientFinal), ""));
}

// The reason joins the server's failure line with the decoded JSON in parentheses, and the
// client's last line is the Base64 of the single \x01 reply.
TEST(Exchange, ARefusedTokenGivesTheServersDecodedError)
{
    auto bearer = MakeOAuthBearer({"u", {}, "expired"});
    FakeServer server{{{Kind::Challenge, Base64Line(R"({"status":"invalid_token"})")},
                       {Kind::Failure, "535 5.7.8 Authentication failed"}}};
    const Outcome outcome = server.Run(*bearer);
    EXPECT_FALSE(outcome.signedIn);
    EXPECT_EQ(outcome.reason, "535 5.7.8 Authentication failed (status invalid_token)");
    EXPECT_EQ(server.sent.back(), Base64Line("\x01"));
}

// Twenty empty challenges are more than LOGIN can answer; the exchange must cancel with "*" well
// before the script runs out.
TEST(Exchange, AServerThatKeepsAskingIsCancelled)
{
    auto login = MakeLogin({"u", "p", {}});
    FakeServer server;
    // Each empty challenge would otherwise get another LOGIN reply or an exception.
    for (int k = 0; k < 20; ++k)
        server.turns.push_back({Kind::Challenge, ""});
    const Outcome outcome = server.Run(*login);
    EXPECT_FALSE(outcome.signedIn);
    EXPECT_EQ(server.sent.back(), "*");
    // The cap of 12 lines bounds how many rounds the exchange allows before it cancels.
    EXPECT_LT(server.sent.size(), 12u);
}

// A table of protocol, policy and offer against the mechanism chosen or part of the refusal. The
// policy's positional fields are the method, whether to sign in with a token, whether the
// connection is encrypted and, in one row, permission for PLAIN without encryption. An empty
// mechanism with no error means the protocol's own login command is used.
TEST(Choose, PicksFromTheOfferAsThePolicySays)
{
    using Offer = std::optional<std::vector<std::string>>;
    // An empty optional means the server gave no list at all, which differs from an empty list:
    // Choose then trusts a named method or falls back per protocol.
    const Offer none;
    const Offer all{{"PLAIN", "LOGIN", "SCRAM-SHA-1", "SCRAM-SHA-256", "XOAUTH2", "OAUTHBEARER"}};
    const Offer plainOnly{{"PLAIN"}};
    const Offer scram1{{"SCRAM-SHA-1", "PLAIN"}};
    const Offer xoauth{{"XOAUTH2", "PLAIN"}};
    // Auto prefers SCRAM-SHA-256, then SCRAM-SHA-1, then PLAIN. PLAIN needs encryption or explicit
    // permission; SCRAM is allowed in clear because the password never crosses the wire.
    const auto Auto = std::optional<Method>(Method::Auto);
    // With token sign-in, OAUTHBEARER is preferred to XOAUTH2 and neither goes out in clear. A
    // named method must be in the offer unless there is no offer, and a named token method without
    // a token is refused with a mention of TokenCommand.
    const struct {
        const char* name;
        Protocol protocol;
        Policy policy;
        Offer offered;
        const char* mechanism;
        const char* error;  // a piece of the reason, or "" when chosen
    } cases[] = {
        {"NoMethodPop3", Protocol::Pop3, {}, all, "", ""},
        {"NoMethodImap", Protocol::Imap, {}, all, "", ""},
        {"NoMethodSmtpNoList", Protocol::Smtp, {}, none, "LOGIN", ""},
        {"NoMethodSmtpLogin", Protocol::Smtp, {}, all, "LOGIN", ""},
        {"NoMethodSmtpOnlyPlain", Protocol::Smtp, {}, plainOnly, "PLAIN", ""},
        {"AutoScramFirst", Protocol::Imap, {Auto, false, true}, all, "SCRAM-SHA-256", ""},
        {"AutoScram1", Protocol::Smtp, {Auto, false, true}, scram1, "SCRAM-SHA-1", ""},
        {"AutoPlainEncrypted", Protocol::Smtp, {Auto, false, true}, plainOnly, "PLAIN", ""},
        {"AutoPlainInClear", Protocol::Smtp, {Auto, false, false}, plainOnly, "", "without encryption"},
        {"AutoPlainAllowed", Protocol::Smtp, {Auto, false, false, true}, plainOnly, "PLAIN", ""},
        {"AutoScramInClear", Protocol::Pop3, {Auto, false, false}, scram1, "SCRAM-SHA-1", ""},
        {"AutoTokenBearer", Protocol::Imap, {Auto, true, true}, all, "OAUTHBEARER", ""},
        {"AutoTokenXoauth", Protocol::Smtp, {Auto, true, true}, xoauth, "XOAUTH2", ""},
        {"AutoTokenNotOffered", Protocol::Imap, {Auto, true, true}, plainOnly, "", "no token"},
        {"AutoTokenInClear", Protocol::Imap, {Auto, true, false}, all, "", "OAUTHBEARER sign-in would go"},
        {"AutoPop3OwnCommand", Protocol::Pop3, {Auto, false, true}, none, "", ""},
        {"AutoPop3OwnInClear", Protocol::Pop3, {Auto, false, false}, none, "", "USER/PASS"},
        {"AutoSmtpNothing", Protocol::Smtp, {Auto, false, true}, Offer{{"CRAM-MD5"}}, "", "offers: CRAM-MD5"},
        {"NamedOffered", Protocol::Smtp, {Method::Login, false, true}, all, "LOGIN", ""},
        {"NamedNotOffered", Protocol::Smtp, {Method::Login, false, true}, plainOnly, "", "does not offer LOGIN"},
        {"NamedNoList", Protocol::Pop3, {Method::Plain, false, true}, none, "PLAIN", ""},
        {"NamedInClear", Protocol::Imap, {Method::Plain, false, false}, all, "", "without encryption"},
        {"NamedScramInClear", Protocol::Imap, {Method::ScramSha256, false, false}, all, "SCRAM-SHA-256", ""},
        {"NamedTokenWithout", Protocol::Imap, {Method::XOAuth2, false, true}, all, "", "TokenCommand"},
    };
    for (const auto& c : cases) {
        const Choice choice = Choose(c.protocol, c.policy, c.offered);
        EXPECT_EQ(choice.mechanism, c.mechanism) << c.name;
        // An empty error string in the row means the choice must carry no error at all.
        if (*c.error == '\0')
            EXPECT_EQ(choice.error, "") << c.name;
        else
            EXPECT_THAT(choice.error, HasSubstr(c.error)) << c.name;
    }
}

// Every Method value survives MethodWord then MethodFromWord. Parsing ignores case and surrounding
// spaces, and both unknown words and the empty string give no method.
TEST(Choose, MethodWordsRoundTripInAnyCase)
{
    for (Method m : {Method::Auto, Method::Plain, Method::Login, Method::ScramSha256, Method::ScramSha1,
                     Method::XOAuth2, Method::OAuthBearer})
        EXPECT_EQ(MethodFromWord(MethodWord(m)), m);
    EXPECT_EQ(MethodFromWord(" auto "), Method::Auto);
    EXPECT_EQ(MethodFromWord("scram-sha-256"), Method::ScramSha256);
    EXPECT_EQ(MethodFromWord("CRAM-MD5"), std::nullopt);
    EXPECT_EQ(MethodFromWord(""), std::nullopt);
}

// SMTP reads the AUTH keyword, POP3 reads SASL and IMAP reads AUTH=name capabilities. Names are
// upper-cased and split on runs of spaces. A missing list gives nullopt, except that IMAP with
// some capabilities but no AUTH= entries gives an empty list.
TEST(OfferedMechanisms, ReadsEachProtocolsList)
{
    using mail::wire::Capabilities;
    EXPECT_THAT(*OfferedMechanisms(Protocol::Smtp, {{"SIZE", "100"}, {"AUTH", "plain  Login SCRAM-SHA-1"}}),
                ElementsAre("PLAIN", "LOGIN", "SCRAM-SHA-1"));
    // The AUTH=LOGIN keyword form also counts, and LOGIN appears only once even though both
    // keywords name it.
    EXPECT_THAT(*OfferedMechanisms(Protocol::Smtp, {{"AUTH=LOGIN", "PLAIN"}, {"AUTH", "LOGIN"}}),
                ElementsAre("LOGIN", "PLAIN"));
    EXPECT_EQ(OfferedMechanisms(Protocol::Smtp, {{"SIZE", ""}}), std::nullopt);
    EXPECT_THAT(*OfferedMechanisms(Protocol::Pop3, {{"USER", ""}, {"SASL", "XOAUTH2 OAUTHBEARER"}}),
                ElementsAre("XOAUTH2", "OAUTHBEARER"));
    EXPECT_EQ(OfferedMechanisms(Protocol::Pop3, {{"USER", ""}}), std::nullopt);
    EXPECT_THAT(*OfferedMechanisms(Protocol::Imap, {{"IMAP4REV1", ""}, {"SASL-IR", ""}, {"AUTH=PLAIN", ""}}),
                ElementsAre("PLAIN"));
    EXPECT_THAT(*OfferedMechanisms(Protocol::Imap, {{"IMAP4REV1", ""}}), ::testing::IsEmpty());
    // IMAP with no capabilities at all is treated as no list, not as an empty one.
    EXPECT_EQ(OfferedMechanisms(Protocol::Imap, {}), std::nullopt);
}

}  // namespace
