// Which inbox a message goes to, straight from its headers and its lazily
// fetched text: no server, no thread.

#include "MessageFixture.h"

#include "receive/Routing.h"

#include <gtest/gtest.h>

namespace {

using receivetest::HeadersOf;
using receivetest::MailText;
using receivetest::MessageFixture;

// Builds an inbox that carries only a routing rule: the part of the message to look at, a prefix,
// and the string to look for in that part.
stInBox Rule(enIdentFrom from, const std::string& prefix, const std::string& ident)
{
    stInBox B;
    B.IdentFrom = from;
    B.IdentPrefix = prefix;
    B.IdentString = ident;
    return B;
}

struct RoutingCase {
    const char* name;
    std::vector<stInBox> inboxes;
    std::string from;
    std::string subject;
    std::optional<std::string> body;  // nullopt: the fetch fails
    int inbox;                        // index of the inbox chosen, -1 for none
    // How many full fetches are expected; subject and sender rules need none, each body rule may
    // need one.
    std::size_t fetches;
};

void PrintTo(const RoutingCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoutingTest : public testing::TestWithParam<RoutingCase> {};

TEST_P(RoutingTest, ChoosesTheFirstMatchingInboxFetchingOnlyForBodyRules)
{
    const RoutingCase& c = GetParam();
    // The fallback body only fills the mail when the fetch is meant to fail; the headers are read
    // from this text either way, but the full text is offered only when a body is given.
    const std::string text = MailText(c.from, c.subject, c.body.value_or("unused"));
    MessageFixture f(HeadersOf(text), c.body ? std::optional(text) : std::nullopt);
    stServer S;
    S.InBoxes = c.inboxes;
    receive::MessageAtHand message = f.AtHand();

    const stInBox* chosen = receive::Identify(S, message);

    // Identify returns a pointer into S.InBoxes, so its distance from the start is the chosen
    // index; the second inbox gives 1, and no match gives nullptr, mapped to -1.
    EXPECT_EQ(chosen == nullptr ? -1 : static_cast<int>(chosen - S.InBoxes.data()), c.inbox);
    EXPECT_EQ(f.fetched.size(), c.fetches);
    // The message counts as loaded only after a successful fetch; a failed fetch, or no fetch at
    // all, leaves it unloaded.
    EXPECT_EQ(message.Loaded(), c.body && c.fetches > 0);
}

// BodyFetchedOnceForTwoBodyRules reuses one good fetch for both body rules, while
// LaterBodyRuleFetchesAgain shows a failed fetch is not remembered: the second body rule tries
// again, giving two fetches.
INSTANTIATE_TEST_SUITE_P(
    Rules, RoutingTest,
    testing::Values(
        RoutingCase{"SubjectAfterPrefix", {Rule(ifSubject, "ORD-", "123")}, "a@x.test", "ORD-12345 invoice", "b", 0, 0},
        RoutingCase{
            "PrefixNotAtTheStart", {Rule(ifSubject, "invoice", "123")}, "a@x.test", "ORD-12345 invoice", "b", -1, 0},
        RoutingCase{"FirstOfTwoMatching",
                    {Rule(ifSubject, "", "ORD"), Rule(ifSubject, "OR", "")},
                    "a@x.test",
                    "ORD-1",
                    "b",
                    0,
                    0},
        RoutingCase{"SenderAddressLowerCased",
                    {Rule(ifSender, "", "boss@example")},
                    "Big Boss <Boss@Example.Test>",
                    "s",
                    "b",
                    0,
                    0},
        RoutingCase{"BodyFetchedOnceForTwoBodyRules",
                    {Rule(ifBody, "", "nope"), Rule(ifBody, "REF:", "77")},
                    "a@x.test",
                    "s",
                    "REF:77 please",
                    1,
                    1},
        RoutingCase{"FailedFetchSkipsOnlyThatInbox",
                    {Rule(ifBody, "", "REF"), Rule(ifSubject, "", "ORD")},
                    "a@x.test",
                    "ORD-1",
                    std::nullopt,
                    1,
                    1},
        RoutingCase{"LaterBodyRuleFetchesAgain",
                    {Rule(ifBody, "", "REF"), Rule(ifBody, "", "REF")},
                    "a@x.test",
                    "s",
                    std::nullopt,
                    -1,
                    2},
        RoutingCase{"NoInboxMatches",
                    {Rule(ifSubject, "", "ORD"), Rule(ifSender, "", "other@")},
                    "a@x.test",
                    "hello",
                    "b",
                    -1,
                    0}),
    [](const testing::TestParamInfo<RoutingCase>& param) { return std::string(param.param.name); });

TEST(Routing, SubjectAndSenderRulesLowerCaseTheListedSenderUntilTheFullFetch)
{
    const std::string text = MailText("Big Boss <Boss@Example.Test>", "s", "REF body");
    MessageFixture f(HeadersOf(text), text);
    stServer S;
    S.InBoxes = {Rule(ifSubject, "", "none"), Rule(ifBody, "", "REF")};
    receive::MessageAtHand message = f.AtHand();

    EXPECT_EQ(receive::Identify(S, message), &S.InBoxes[1]);
    EXPECT_EQ(f.listed.Headers.From, "big boss <boss@example.test>");
    EXPECT_EQ(message.Message().From, "Big Boss <Boss@Example.Test>") << "the full message reads its headers again";
}

}  // namespace
