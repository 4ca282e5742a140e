// Which inbox a listed message goes to, through a scripted POP3 server.

#include "ReceiveHarness.h"

namespace {

using receivetest::MailText;
using receivetest::ReceiveHarness;

// One rule and one message: the mail's subject, sender and body, the inbox rule (source, prefix,
// identifier, coding), and whether the message should be stored.
struct IdentCase {
    const char* name;
    std::string subject;
    std::string from;
    std::string body;
    enIdentFrom identFrom;
    std::string prefix;
    std::string ident;
    enCoderType coder;
    bool matches;
};

// Lets GoogleTest print a case by its name instead of by its bytes.
void PrintTo(const IdentCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdentificationTest : public testing::TestWithParam<IdentCase> {};

TEST_P(IdentificationTest, StoresOnlyWhatTheRuleIdentifies)
{
    const IdentCase& c = GetParam();
    ReceiveHarness h;
    stServer S = h.Server("pop.test");
    stInBox B = h.InBox("in", c.identFrom, c.prefix, c.ident);
    B.IdentCoded = c.coder;
    S.InBoxes = {B};
    h.Mailbox("pop.test")->messages = {MailText(c.from, c.subject, c.body)};

    h.Run({S});

    if (c.matches) {
        // A match stores a .sub and a .txt file, named after the cycle time and message number 1.
        EXPECT_EQ(h.Files("in"), (std::vector<std::string>{"20240305_071502_1.sub", "20240305_071502_1.txt"}));
        EXPECT_EQ(h.Read("in/20240305_071502_1.sub"), c.subject);
        EXPECT_TRUE(h.Mailbox("pop.test")->messages.empty()) << "a stored message is deleted";
    } else {
        EXPECT_TRUE(h.Files().empty());
        EXPECT_EQ(h.Mailbox("pop.test")->messages.size(), 1u) << "foreign mail is left by default";
    }
}

const std::string kSender = "someone@example.test";

// The cases show the subject rule: the prefix must open the subject with the identifier right
// after it, a prefix alone may match anywhere, an empty prefix needs the identifier at the start,
// both empty never match, and letter case counts. For senders, the address inside angle brackets,
// or the whole value, is lower-cased first, and an empty pair gives a key that the prefix "no"
// does not match. The cdMime cases differ only in the identifier, so only one of them matches the
// same coded subject.
INSTANTIATE_TEST_SUITE_P(
    Rules, IdentificationTest,
    testing::Values(
        IdentCase{"PrefixAtStartThenIdentifier", "ORD-12345 invoice", kSender, "b", ifSubject, "ORD-", "123", cdNone,
                  true},
        IdentCase{"PrefixNotAtStart", "ORD-12345 invoice", kSender, "b", ifSubject, "invoice", "123", cdNone, false},
        IdentCase{"PrefixOnlyMatchesAnywhere", "ORD-12345 invoice", kSender, "b", ifSubject, "invoice", "", cdNone,
                  true},
        IdentCase{"IdentifierMustFollowPrefix", "ORD-9123", kSender, "b", ifSubject, "ORD-", "123", cdNone, false},
        IdentCase{"EmptyPrefixIdentifierAtStart", "ABC-7", kSender, "b", ifSubject, "", "ABC", cdNone, true},
        IdentCase{"EmptyPrefixIdentifierLater", "x ABC-7", kSender, "b", ifSubject, "", "ABC", cdNone, false},
        IdentCase{"PrefixAndIdentifierEmpty", "ABC", kSender, "b", ifSubject, "", "", cdNone, false},
        IdentCase{"EmptySubjectNeverMatches", "", kSender, "b", ifSubject, "", "", cdNone, false},
        IdentCase{"CaseOfSubjectCounts", "abc-7", kSender, "b", ifSubject, "", "ABC", cdNone, false},
        IdentCase{"SenderInAngleBracketsLowerCased", "s", "Alice Smith <Alice.Smith@Example.TEST>", "b", ifSender, "",
                  "alice.smith@", cdNone, true},
        IdentCase{"SenderIdentifierInMixedCase", "s", "Alice Smith <Alice.Smith@Example.TEST>", "b", ifSender, "",
                  "Alice", cdNone, false},
        IdentCase{"SenderWithoutClosingBracket", "s", "Alice <alice@example.test", "b", ifSender, "",
                  "alice@example.test", cdNone, true},
        IdentCase{"SenderWithoutBrackets", "s", "Bob@Example.TEST", "b", ifSender, "", "bob@example.test", cdNone,
                  true},
        IdentCase{"EmptyBracketsGiveEmptyKey", "s", "nobody <>", "b", ifSender, "no", "", cdNone, false},
        IdentCase{"MimeCodedIdentifier", "ID:WDE3", kSender, "b", ifSubject, "ID:", "X1", cdMime, true},
        IdentCase{"MimeCodedOtherIdentifier", "ID:WDE3", kSender, "b", ifSubject, "ID:", "X2", cdMime, false},
        IdentCase{"IdentifierInBody", "s", kSender, "REF-77 hello", ifBody, "REF-", "77", cdNone, true},
        IdentCase{"BodyWithoutIdentifier", "s", kSender, "hello", ifBody, "REF-", "77", cdNone, false}),
    [](const testing::TestParamInfo<IdentCase>& param) { return std::string(param.param.name); });

TEST(IdentificationOrder, FirstMatchingInboxWins)
{
    ReceiveHarness h;
    stServer S = h.Server("pop.test");
    // Both inboxes accept the subject ORD-1, but only the first in the list gets it.
    S.InBoxes = {h.InBox("first", ifSubject, "ORD-", ""), h.InBox("second", ifSubject, "", "ORD")};
    h.Mailbox("pop.test")->messages = {MailText(kSender, "ORD-1", "b")};

    h.Run({S});

    EXPECT_EQ(h.Files("first").size(), 2u);
    EXPECT_TRUE(h.Files("second").empty());
}

TEST(IdentificationOrder, RefusedBodyFetchSkipsOnlyThatInbox)
{
    ReceiveHarness h;
    stServer S = h.Server("imap.test", true);
    // The body rule comes first and needs the full text, which the IMAP server refuses for message
    // 1.
    S.InBoxes = {h.InBox("bybody", ifBody, "", "REF"), h.InBox("bysubject", ifSubject, "", "ORD")};
    h.Mailbox("imap.test")->messages = {MailText(kSender, "ORD-1", "REF body")};
    h.Mailbox("imap.test")->failRetrieveOf = 1;

    h.Run({S});

    // The subject rule would match, yet nothing is stored without the full text, and the message
    // stays.
    EXPECT_TRUE(h.Files().empty()) << "nothing is stored without the full message";
    EXPECT_EQ(h.Mailbox("imap.test")->messages.size(), 1u);
    // The log line names the message number and quotes the server's NO reply.
    EXPECT_TRUE(h.Logged("A(z) 1. levél letöltése sikertelen: LUMO___8 NO fetch refused"));
}

}  // namespace
