// Values that reach a command line of POP3, IMAP or SMTP: a line break, a
// zero byte or, in an envelope address, blanks and angle brackets must never
// let a value add a command or a parameter. The clients refuse such values
// before anything of the command is sent.
#include "mail/LumoCommandText.h"
#include "mail/LumoIMAP.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace std::string_literals;
using ::testing::IsEmpty;
using testsupport::ScriptedStream;

// One table row: the name becomes the suffix of the test's name, the address goes to
// lumo_IsEnvelopeAddress as it is, and envelope is the result that call must give.
struct AddressCase {
    const char* name;
    std::string address;
    bool envelope;
};

// The fixture adds nothing of its own; each test instance reads its row through GetParam().
class EnvelopeAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(EnvelopeAddresses, OnlyPlainAddressesPass)
{
    EXPECT_EQ(lumo_IsEnvelopeAddress(GetParam().address), GetParam().envelope);
}

// Accepted rows show that dots, plus signs, hyphens, bytes above 127 and bracketed domain literals
// pass. Refused rows cover a missing or doubled part, each kind of line break, a zero byte, angle
// brackets, blank, tab, the delete byte and quotes. ZeroByte is built with the s suffix so the
// bytes after the zero stay in the std::string. Built from a plain literal, the string would end
// at the zero byte, equal the Plain row and be expected to pass.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvelopeAddresses,
    ::testing::Values(AddressCase{"Plain", "rcpt@example.test", true},
                      AddressCase{"DotsPlusAndHyphens", "first.last+tag@sub-domain.example.test", true},
                      AddressCase{"EightBit", "p\xC3\xA9ter@example.test", true},
                      AddressCase{"DomainLiteral", "user@[192.0.2.1]", true},
                      AddressCase{"Ipv6Literal", "user@[IPv6:2001:db8::1]", true}, AddressCase{"Empty", "", false},
                      AddressCase{"NoAt", "postmaster", false}, AddressCase{"NoLocalPart", "@example.test", false},
                      AddressCase{"NoDomain", "rcpt@", false}, AddressCase{"TwoAts", "a@b@example.test", false},
                      AddressCase{"CrLfCommand", "rcpt@example.test\r\nRCPT TO:<victim@example.org>", false},
                      AddressCase{"BareLf", "rcpt@example.test\nNOOP", false},
                      AddressCase{"BareCr", "rcpt@example.test\rNOOP", false},
                      AddressCase{"ZeroByte", "rcpt@example.test\0NOOP"s, false},
                      AddressCase{"ClosingBracketWithParameter", "rcpt@example.test> NOTIFY=NEVER", false},
                      AddressCase{"OpeningBracket", "<rcpt@example.test", false},
                      AddressCase{"Blank", "rc pt@example.test", false},
                      AddressCase{"Tab", "rcpt@example.test\tx", false},
                      AddressCase{"Delete", "rcpt\x7F@example.test", false},
                      AddressCase{"Quote", "\"rcpt\"@example.test", false}),
    [](const auto& row) { return std::string(row.param.name); });

// One row for lumo_AreEnvelopeAddresses: list is a whole recipient field of comma-separated
// entries, and envelope is the expected result for the field as a whole.
struct ListCase {
    const char* name;
    std::string list;
    bool envelope;
};

class RecipientLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(RecipientLists, EveryEntryIsOneAddress)
{
    EXPECT_EQ(lumo_AreEnvelopeAddresses(GetParam().list), GetParam().envelope);
}

// The rows fix the rules. An empty field and a trailing comma pass, a named entry is judged by the
// address inside its angle brackets, and brackets inside quotes are plain text. A line break
// passes only after a comma or at the very end; one inside an entry, as in LineBreakInsideAnEntry,
// fails the whole field. OneBadEntry shows that a single entry that is no address makes the result
// false.
INSTANTIATE_TEST_SUITE_P(
    Table, RecipientLists,
    ::testing::Values(ListCase{"Empty", "", true}, ListCase{"Two", "a@example.test, b@example.test", true},
                      ListCase{"NamedEntries", "Alice <a@example.test>, \"Doe, Bob\" <b@example.test>", true},
                      ListCase{"QuotedBrackets", "\"<not> an address\" <a@example.test>", true},
                      ListCase{"StrayComma", "a@example.test,", true},
                      ListCase{"LineBreakBetweenEntries", "a@example.test,\r\nb@example.test", true},
                      ListCase{"FilesLastLineEnd", "a@example.test\r\n", true},
                      ListCase{"LineBreakInsideAnEntry", "Alice\r\n<a@example.test>", false},
                      ListCase{"ZeroByteAtTheEnd", "a@example.test\0"s, false},
                      ListCase{"CommandAfterAddress", "a@example.test\r\nRCPT TO:<victim@example.org>\r\nNOOP", false},
                      ListCase{"TextAfterBrackets", "a@example.test <victim@example.org> x", false},
                      ListCase{"TwoBracketPairs", "<a@example.test> <victim@example.org>", false},
                      ListCase{"UnclosedBracket", "Alice <a@example.test", false},
                      ListCase{"ClosingBracketOnly", "a@example.test> NOTIFY=NEVER", false},
                      ListCase{"OneBadEntry", "a@example.test, not an address", false}),
    [](const auto& row) { return std::string(row.param.name); });

// lumo_IsMailbox judges a From value that must give exactly one envelope sender.
TEST(Mailboxes, OneSenderWithOnePlainAddress)
{
    EXPECT_TRUE(lumo_IsMailbox("sender@example.test"));
    // The comma in an unquoted display name does not split this into two senders, as it would in a
    // recipient list.
    EXPECT_TRUE(lumo_IsMailbox("Doe, John <sender@example.test>"));
    // The envelope sender is taken from the first angle brackets: here "John".
    EXPECT_FALSE(lumo_IsMailbox("\"Doe <John>\" <sender@example.test>"));
    // Text after the closing bracket would become a parameter of MAIL FROM, so it is refused.
    EXPECT_FALSE(lumo_IsMailbox("Sender <sender@example.test> SIZE=1"));
    EXPECT_FALSE(lumo_IsMailbox("sender@example.test\r\nRCPT TO:<victim@example.org>"));
    // The brackets are found, but their content must itself be a plain address.
    EXPECT_FALSE(lumo_IsMailbox("Sender <not an address>"));
}

// lumo_IsOneLine is the weaker check for values that are not addresses: blanks and brackets pass,
// and only CR, LF and zero bytes are refused.
TEST(OneLineValues, LineEndsAndZeroBytesAreRefused)
{
    EXPECT_TRUE(lumo_IsOneLine("a value with blanks <and> brackets"));
    EXPECT_FALSE(lumo_IsOneLine("a\r\nb"));
    EXPECT_FALSE(lumo_IsOneLine("a\nb"));
    EXPECT_FALSE(lumo_IsOneLine("a\rb"));
    // The s suffix keeps the zero byte and the "b" after it inside the string.
    EXPECT_FALSE(lumo_IsOneLine("a\0b"s));
}

// An SMTP client connected to a scripted server that expects nothing after the
// greeting and EHLO: a refused message must not reach the wire at all.
class SmtpRefusals : public ::testing::TestWithParam<std::function<void(TLumoMsg&)>> {};

// Each row changes one field of an otherwise valid message; the send must throw before any byte of
// MAIL FROM, RCPT TO or DATA is written.
TEST_P(SmtpRefusals, MessageWithABadAddressSendsNoCommand)
{
    // The reference is taken before ownership moves into the client. It stays valid as long as
    // smtp lives, so the script can still be set and checked from outside.
    auto stream = std::make_unique<ScriptedStream>();
    ScriptedStream& server = *stream;
    TLumoSMTP smtp(std::move(stream));
    smtp.Host = "127.0.0.1";
    // The script expects EHLO with the local host name and nothing more, so any later write would
    // show as a mismatch.
    server.Server("220 mail.example.test ESMTP\r\n")
        .Client("EHLO " + platform::LocalHostName() + "\r\n")
        .Server("250 mail.example.test\r\n");
    smtp.Connect();
    ASSERT_FALSE(smtp.Failed());
    // Everything written up to here is the EHLO line; the later check looks only at the bytes
    // after this offset.
    const std::size_t greeted = server.Written().size();

    TLumoMsg message;
    message.From = "Sender <sender@example.test>";
    message.SendTo = "rcpt@example.test";
    GetParam()(message);
    EXPECT_THROW(smtp.SendTheMessage(message), platform::Error);
    // An empty tail proves the refusal came before the message's first command, not after some
    // recipients had been sent.
    EXPECT_EQ(server.Written().substr(greeted), "");
    EXPECT_THAT(server.Mismatches(), IsEmpty());
}

// The rows cover SendTo, CC, BCC and From, each with one way out: CRLF, a bare LF, a zero byte, or
// a closing bracket followed by a parameter. The From rows with "SIZE=1" cover both a named sender
// and one without an opening bracket.
INSTANTIATE_TEST_SUITE_P(
    Fields, SmtpRefusals,
    ::testing::Values([](TLumoMsg& m) { m.SendTo = "rcpt@example.test\r\nRCPT TO:<victim@example.org>\r\nNOOP"; },
                      [](TLumoMsg& m) { m.SendTo = "victim@example.org> NOTIFY=NEVER"; },
                      [](TLumoMsg& m) { m.CC = "cc@example.test\nRCPT TO:<victim@example.org>"; },
                      [](TLumoMsg& m) { m.BCC = "bcc@example.test\0RCPT TO:<victim@example.org>"s; },
                      [](TLumoMsg& m) { m.From = "sender@example.test\r\nRCPT TO:<victim@example.org>"; },
                      [](TLumoMsg& m) { m.From = "Sender <sender@example.test> SIZE=1"; },
                      [](TLumoMsg& m) { m.From = "sender@example.test> SIZE=1"; }));

// Each pair gets a fresh client and script, so a value sent in one case cannot hide in another
// case's output.
TEST(Pop3Refusals, CredentialsWithLineBreaksAreNotSent)
{
    for (const auto& [user, password] :
         {std::pair{"alice\r\nDELE 1"s, "secret"s}, std::pair{"alice"s, "secret\nDELE 1"s},
          std::pair{"alice"s, "secret\0DELE 1"s}}) {
        auto stream = std::make_unique<ScriptedStream>();
        ScriptedStream& server = *stream;
        TLumoPOP pop(std::move(stream));
        pop.Host = "127.0.0.1";
        pop.UserId = user;
        pop.UserPasswd = password;
        // Only the greeting is scripted; USER and PASS are not expected.
        server.Server("+OK POP3 ready\r\n");
        pop.Connect();
        ASSERT_FALSE(pop.Failed());
        EXPECT_THROW(pop.Login(), platform::Error) << user << " / " << password;
        // Nothing at all may be written, not even USER in the two cases with a good user name, so
        // the password is checked before the first credential line goes out.
        EXPECT_EQ(server.Written(), "");
    }
}

// Each lambda sets one bad value, or passes one to a folder call, on a client that otherwise has
// valid credentials.
TEST(ImapRefusals, StringsWithLineBreaksAreNotSent)
{
    const std::vector<std::function<void(TLumoIMAP&)>> calls = {
        [](TLumoIMAP& imap) {
            imap.UserId = "alice\r\nA1 DELETE INBOX";
            imap.Login();
        },
        [](TLumoIMAP& imap) {
            imap.UserPasswd = "secret\nA1 DELETE INBOX"s;
            imap.Login();
        },
        [](TLumoIMAP& imap) {
            imap.UserPasswd = "secret\0x"s;
            imap.Login();
        },
        [](TLumoIMAP& imap) { imap.SelectFolder("INBOX\r\nA1 DELETE INBOX"); },
        [](TLumoIMAP& imap) { imap.CreateFolder("new\rA1 DELETE INBOX"); },
    };
    // A fresh client per call keeps one case's writes out of the next case's check.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto stream = std::make_unique<ScriptedStream>();
        ScriptedStream& server = *stream;
        TLumoIMAP imap(std::move(stream));
        imap.Host = "127.0.0.1";
        imap.UserId = "alice";
        imap.UserPasswd = "secret";
        server.Server("* OK ready\r\n");
        // IMAP's Connect reports success by its return value, where the POP3 and SMTP tests read
        // Failed().
        ASSERT_TRUE(imap.Connect());
        EXPECT_THROW(calls[i](imap), platform::Error) << "call " << i;
        EXPECT_EQ(server.Written(), "") << "call " << i;
    }
}

// Counter-check: a harmless name that is not an atom still reaches the server, in quotes, under
// the first tag LUMO___1.
TEST(ImapStrings, MailboxNamesThatAreNoAtomsAreQuoted)
{
    auto stream = std::make_unique<ScriptedStream>();
    ScriptedStream& server = *stream;
    TLumoIMAP imap(std::move(stream));
    imap.Host = "127.0.0.1";
    server.Server("* OK ready\r\n").Client("LUMO___1 CREATE \"Sent Items\"\r\n").Server("LUMO___1 OK created\r\n");
    ASSERT_TRUE(imap.Connect());
    EXPECT_TRUE(imap.CreateFolder("Sent Items"));
    EXPECT_THAT(server.Mismatches(), IsEmpty());
}

}  // namespace
