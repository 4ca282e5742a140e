/*
 * Checks how TLumoMsg::FillRawMail turns a message's fields into RawMail, the list of lines handed
 * to a server, and that SetRawMailText parses those lines back. Each test copies the baseline
 * message from Outgoing, changes a few fields, calls FillRawMail and inspects RawMail. Helpers
 * split RawMail at its first empty line into header and body. The tests cover header order,
 * priority, Base64 text and subjects, and multipart attachments. They also cover failures that
 * leave RawMail empty, line ends inside values, full round trips, and when the body needs 8-bit
 * transport.
 */
#include "mail/LumoMIME.h"
#include "mail/LumoMsg.h"
#include "mail/LumoUtil.h"

#include "TempDir.h"
#include "platform/PlatformError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;
using Lines = std::vector<std::string>;

// Baseline message for every test. Its text holds a lone "." and a line opening with two dots, so
// each test also exercises dot-stuffing. A set Date keeps the Date header predictable.
TLumoMsg Outgoing()
{
    TLumoMsg msg;
    msg.From = "alice@example.org";
    msg.SendTo = "bob@example.com";
    msg.Subject = "Monthly figures";
    msg.Date = "Sat, 5 Dec 2026 09:05:03 GMT";
    msg.XMailer = "Vendalorn";
    msg.Text = {"Hello Bob,", ".", "..two dots", "Bye"};
    return msg;
}

// The header block of RawMail without the Message-Id line, whose letters are random.
Lines HeadersAfterMessageId(const TLumoMsg& msg)
{
    Lines header;
    // Index 0 is skipped because the tests expect Message-Id there. The loop stops at the first
    // empty line, which separates header from body, or at the end of RawMail if there is none.
    for (std::size_t i = 1; i < msg.RawMail.size() && !msg.RawMail[i].empty(); ++i)
        header.push_back(msg.RawMail[i]);
    return header;
}

Lines Body(const TLumoMsg& msg)
{
    // RawMail must contain an empty line. The body is everything after the first one, so any later
    // blank line stays in the result.
    const auto blank = std::find(msg.RawMail.begin(), msg.RawMail.end(), std::string());
    return Lines(blank + 1, msg.RawMail.end());
}

std::string Joined(const Lines& lines)
{
    std::string text;
    // Every line gets CRLF, the last one included, so the text has the line ends a receiver would
    // see on the wire.
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

TLumoMsg Reparse(const TLumoMsg& sent)
{
    // A fresh message, so every parsed field comes only from the joined text.
    TLumoMsg received;
    received.SetRawMailText(Joined(sent.RawMail));
    return received;
}

TEST(FillRawMail, PlainTextMessageHasTheFixedHeaderOrder)
{
    TLumoMsg msg = Outgoing();
    // BCC is set, yet the expected header below has no line for it. This shows that blind copies
    // are not written into the message.
    msg.BCC = "hidden@example.net";
    msg.FillRawMail();
    // Only the start and end of the Message-Id are checked, because the part between them differs
    // from call to call.
    EXPECT_THAT(msg.RawMail.front(), StartsWith("Message-Id: <LUMO."));
    EXPECT_THAT(msg.RawMail.front(), EndsWith("@a.b.c>"));
    EXPECT_THAT(
        HeadersAfterMessageId(msg),
        ElementsAre("Date: Sat, 5 Dec 2026 09:05:03 GMT", "X-Priority: 3", "From: alice@example.org",
                    "X-Mailer: Vendalorn", "To: bob@example.com", "MIME-Version: 1.0", "Subject: Monthly figures",
                    "Content-Type: text/plain; charset=ISO-8859-1", "Content-Transfer-Encoding: 8Bit"));
    // Dot-stuffing: every text line that starts with "." gets another one.
    EXPECT_THAT(Body(msg), ElementsAre("Hello Bob,", "..", "...two dots", "Bye"));
}

TEST(FillRawMail, OptionalHeadersDisplayNameAndExtraHeaders)
{
    TLumoMsg msg = Outgoing();
    msg.UserName = "Alice Example";
    msg.InReplyTo = "<orig@example.com>";
    msg.ReplyTo = "replies@example.org";
    msg.CC = "carol@example.com";
    // An empty Date still yields a "Date: " line with nothing after it.
    msg.Date.clear();
    msg.ExtraHeaders = {"X-Outbox: invoices"};
    msg.FillRawMail();
    // Optional fields land in set slots: In-Reply-To and Reply-To after From, CC after To, and
    // extra headers at the very end. A user name turns From into a quoted display name followed by
    // the address in angle brackets.
    EXPECT_THAT(HeadersAfterMessageId(msg),
                ElementsAre("Date: ", "X-Priority: 3", "From: \"Alice Example\" <alice@example.org>",
                            "In-Reply-To: <orig@example.com>", "Reply-To: replies@example.org", "X-Mailer: Vendalorn",
                            "To: bob@example.com", "CC: carol@example.com", "MIME-Version: 1.0",
                            "Subject: Monthly figures", "Content-Type: text/plain; charset=ISO-8859-1",
                            "Content-Transfer-Encoding: 8Bit", "X-Outbox: invoices"));
}

TEST(FillRawMail, PriorityIsWrittenFromOneToFive)
{
    const std::pair<TPriority, const char*> cases[] = {{prHighest, "X-Priority: 1"},
                                                       {prHigh, "X-Priority: 2"},
                                                       {prNormal, "X-Priority: 3"},
                                                       {prLow, "X-Priority: 4"},
                                                       {prLowest, "X-Priority: 5"}};
    for (const auto& [priority, line] : cases) {
        TLumoMsg msg = Outgoing();
        msg.Priority = priority;
        msg.FillRawMail();
        // Index 2 is X-Priority, since RawMail holds Message-Id at 0 and Date at 1.
        EXPECT_EQ(msg.RawMail[2], line);
    }
}

TEST(FillRawMail, Base64TextModeEncodesTextAndSubject)
{
    TLumoMsg msg = Outgoing();
    msg.TextEncoding = teBase64;
    msg.FillRawMail();
    // Base64 mode rewrites the Subject field itself into an encoded word, so msg.Subject changes
    // as a side effect of the call.
    EXPECT_EQ(msg.Subject, "=?ISO-8859-1?B?" + mail::Base64Encode("Monthly figures") + "?=");
    const Lines header = HeadersAfterMessageId(msg);
    // Header index 6 is Subject. It follows Date, X-Priority, From, X-Mailer, To and MIME-Version.
    EXPECT_EQ(header[6], "Subject: " + msg.Subject);
    EXPECT_EQ(header.back(), "Content-Transfer-Encoding: base64");
    std::string encoded;
    // Body lines are joined without separators because the decoded text carries its own CRLFs.
    for (const std::string& line : Body(msg))
        encoded += line;
    // The lone "." stays as it is inside the encoded text.
    EXPECT_EQ(mail::Base64Decode(encoded), "Hello Bob,\r\n.\r\n..two dots\r\nBye\r\n");

    // A second call encodes the encoded subject again, in words of at most 75.
    const std::string firstSubject = msg.Subject;
    msg.FillRawMail();
    std::string unfolded = msg.Subject;
    // Each CRLF-plus-blank fold becomes a single blank, so the decoder reads the folded words as
    // one line. Decoding one layer must then give back the subject written by the first call.
    for (std::size_t fold = unfolded.find("\r\n "); fold != std::string::npos; fold = unfolded.find("\r\n "))
        unfolded.replace(fold, 3, " ");
    EXPECT_EQ(lumo_ConvertCharSet(unfolded), firstSubject);
}

TEST(FillRawMail, LongBase64SubjectIsFoldedIntoSeveralWords)
{
    TLumoMsg msg = Outgoing();
    msg.TextEncoding = teBase64;
    // 100 bytes give 136 Base64 characters. That is more than one encoded word of at most 75
    // characters can hold beside its 17-character wrapper, so the subject must continue on at
    // least one folded line.
    msg.Subject = std::string(100, 'x');
    msg.FillRawMail();
    const Lines header = HeadersAfterMessageId(msg);
    EXPECT_THAT(header[6], StartsWith("Subject: =?ISO-8859-1?B?"));
    EXPECT_THAT(header[7], StartsWith(" =?ISO-8859-1?B?"));
    // Parsing must join the folded words back into the original 100 characters.
    EXPECT_EQ(Reparse(msg).Subject, std::string(100, 'x'));
}

TEST(FillRawMail, AttachmentsMakeAMultipartBody)
{
    testsupport::TempDir dir;
    const std::string data(100, 'd');
    TLumoMsg msg = Outgoing();
    msg.AttachedFiles.Add(dir.Write("data.pdf", data).string());
    msg.AttachedFiles.Add(dir.Write("empty.txt", "").string());
    msg.FillRawMail();

    const Lines header = HeadersAfterMessageId(msg);
    // Eight lines instead of the plain message's nine: the top-level Content-Type becomes
    // multipart, and no Content-Transfer-Encoding line is written at that level.
    ASSERT_EQ(header.size(), 8u);
    EXPECT_THAT(header[7], StartsWith("Content-Type: multipart/mixed; boundary=\"--_LUMO_bound_"));
    // The boundary is the 26 characters after the opening quote: the 14 of "--_LUMO_bound_" and 12
    // more.
    const std::string boundary = header[7].substr(header[7].find('"') + 1, 26);
    const std::string d = "--" + boundary;
    EXPECT_THAT(d, StartsWith("----_LUMO_bound_"));

    const Lines encoded = [&] {
        Lines lines;
        std::string text = mail::Base64Encode(data);
        for (std::size_t at = 0; at < text.size(); at += 78)
            lines.push_back(text.substr(at, 76));
        return lines;
    }();
    // Parts follow in order. The text part comes first, with its own type and dot-stuffed lines.
    // Each file follows with a type taken from its extension, Base64 encoding and an attachment
    // disposition.
    Lines expected = {d,
                      "Content-Type: text/plain; charset=ISO-8859-1",
                      "Content-Transfer-Encoding: 8Bit",
                      "",
                      "Hello Bob,",
                      "..",
                      "...two dots",
                      "Bye",
                      d,
                      "Content-Type: application/pdf; name=\"data.pdf\"",
                      "Content-Transfer-Encoding: base64",
                      "Content-Disposition: attachment; filename=\"data.pdf\"",
                      ""};
    expected.insert(expected.end(), encoded.begin(), encoded.end());
    // The empty file leaves an empty body line after its blank separator. The delimiter with a
    // trailing "--" closes the multipart body.
    expected.insert(expected.end(),
                    {d, "Content-Type: text/plain; name=\"empty.txt\"", "Content-Transfer-Encoding: base64",
                     "Content-Disposition: attachment; filename=\"empty.txt\"", "", "", d + "--", ""});
    EXPECT_EQ(Body(msg), expected);
    // The call stores the bytes it read from each file in that file's attachment item.
    EXPECT_EQ(msg.AttachedFiles.Items(0).Body, data);
}

TEST(FillRawMail, FailuresLeaveRawMailEmpty)
{
    TLumoMsg noAt = Outgoing();
    // A From address without "@" is refused with a platform::Error carrying this exact text.
    noAt.From = "alice.example.org";
    // Old content in RawMail shows that a failing call empties it rather than leaving stale lines.
    noAt.RawMail = {"old"};
    try {
        noAt.FillRawMail();
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& error) {
        EXPECT_STREQ(error.what(), "\"From\" address not complete.");
    }
    EXPECT_TRUE(noAt.RawMail.empty());

    testsupport::TempDir dir;
    TLumoMsg missing = Outgoing();
    // A path that does not exist fails as a StreamError, and RawMail is again empty.
    missing.AttachedFiles.Add((dir / "gone.bin").string());
    EXPECT_THROW(missing.FillRawMail(), platform::StreamError);
    EXPECT_TRUE(missing.RawMail.empty());

    TLumoMsg folder = Outgoing();
    // A directory given as an attachment also fails as a stream error.
    folder.AttachedFiles.Add(dir.Path().string());
    EXPECT_THROW(folder.FillRawMail(), platform::StreamError);
}

TEST(FillRawMail, LineEndsInsideValuesCannotInjectHeadersOrEndTheData)
{
    TLumoMsg msg = Outgoing();
    msg.Subject = "Report\r\nBcc: victim@example.net";
    msg.SendTo = "bob@example.com\n\nbody";
    msg.Text = {"one\r\n.\r\nMAIL FROM:<x@y>", "two"};
    msg.FillRawMail();
    const Lines header = HeadersAfterMessageId(msg);
    // The CRLF in the subject becomes a fold. The would-be Bcc field therefore survives only as a
    // continuation line opening with a blank, not as a field of its own.
    EXPECT_THAT(header, testing::Contains("Subject: Report"));
    EXPECT_THAT(header, testing::Contains(" Bcc: victim@example.net"));
    // The two bare LFs in the To value produce no empty line, which would end the header. The text
    // after them continues the field instead.
    EXPECT_THAT(header, testing::Contains(" body"));
    // A text line with embedded CRLFs is split into separate lines. The lone "." among them is
    // dot-stuffed, so it cannot end the data.
    EXPECT_THAT(Body(msg), ElementsAre("one", "..", "MAIL FROM:<x@y>", "two"));
}

// One parameter row. The name becomes the suffix of the test name through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct RoundTripCase {
    const char* name;
    TTextEncoding encoding;
    bool attachments;
};

class FillRawMailRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(FillRawMailRoundTrip, ParsingGivesBackSubjectTextAndBytes)
{
    testsupport::TempDir dir;
    std::string binary;
    // 7919 is odd, so i * 7919 modulo 256 runs through all 256 byte values in every 256 steps. The
    // 5000 bytes therefore contain NUL, CR, LF and every byte above 127.
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 7919) % 256);

    TLumoMsg sent = Outgoing();
    sent.TextEncoding = GetParam().encoding;
    sent.Subject = "R\xE9sum\xE9 of the week";
    if (GetParam().attachments) {
        sent.AttachedFiles.Add(dir.Write("figures.bin", binary).string());
        sent.AttachedFiles.Add(dir.Write("notes.txt", "line\r\n").string());
        sent.AttachedFiles.Add(dir.Write("\xE9t\xE9.csv", "summer").string());
    }
    // The text is saved before the call because the expected received text is built from it.
    const Lines text = sent.Text;
    sent.FillRawMail();

    const TLumoMsg received = Reparse(sent);
    EXPECT_EQ(received.Subject, "R\xE9sum\xE9 of the week");
    EXPECT_EQ(received.From, "alice@example.org");
    // The parser returns the recipient in quoted display-name form, with the address appearing in
    // both places.
    EXPECT_EQ(received.SendTo, "\"bob@example.com\" <bob@example.com>");
    // The receiving side removes no dot-stuffing: that is the SMTP server's job.
    Lines expectedText = text;
    // Only 8-bit text keeps the stuffed dots after parsing. In Base64 mode the dots sit inside the
    // encoded text, which carries no stuffing.
    if (GetParam().encoding == te8Bit)
        expectedText = {"Hello Bob,", "..", "...two dots", "Bye"};
    EXPECT_EQ(received.Text, expectedText);
    ASSERT_EQ(received.AttachedFiles.Count(), GetParam().attachments ? 3 : 0);
    if (GetParam().attachments) {
        EXPECT_EQ(received.AttachedFiles.Items(0).FileName, "figures.bin");
        EXPECT_EQ(received.AttachedFiles.Items(0).Body, binary);
        EXPECT_EQ(received.AttachedFiles.Items(1).FileName, "notes.txt");
        EXPECT_EQ(received.AttachedFiles.Items(1).Body, "line\r\n");
        // A name that is not UTF-8 arrives byte for byte.
        EXPECT_EQ(received.AttachedFiles.Items(2).FileName, "\xE9t\xE9.csv");
        EXPECT_EQ(received.AttachedFiles.Items(2).Body, "summer");
    }
}

// Four runs: each text encoding, with and without three attachments.
INSTANTIATE_TEST_SUITE_P(Cases, FillRawMailRoundTrip,
                         testing::Values(RoundTripCase{"EightBit", te8Bit, false},
                                         RoundTripCase{"EightBitAttachments", te8Bit, true},
                                         RoundTripCase{"Base64", teBase64, false},
                                         RoundTripCase{"Base64Attachments", teBase64, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// Whether the SMTP client must ask for an 8-bit body: only text bytes make
// it so; a non-ASCII subject or file name goes out encoded, and Base64 text
// is ASCII.
TEST(FillRawMail, EightBitDataOnlyForEightBitText)
{
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        TTextEncoding encoding;
        std::string subject;
        std::string text;
        bool eightBit;
    };
    const Case cases[] = {
        {"ASCII", te8Bit, "Monthly figures", "Hello", false},
        {"non-ASCII subject", te8Bit, "\xC3\x81rv\xC3\xADz", "Hello", false},
        {"UTF-8 text", te8Bit, "Monthly figures", "\xC3\x81rv\xC3\xADz", true},
        {"UTF-8 text in Base64", teBase64, "\xC3\x81rv\xC3\xADz", "\xC3\x81rv\xC3\xADz", false},
    };
    for (const Case& c : cases) {
        TLumoMsg msg = Outgoing();
        msg.TextEncoding = c.encoding;
        msg.Subject = c.subject;
        msg.Text = {c.text};
        // Every case adds an attachment whose name has non-ASCII bytes, which shows that a file
        // name alone never makes the body 8-bit.
        msg.AttachedFiles.Add(dir.Write("\xC3\xA1.txt", "x").string());
        msg.FillRawMail();
        EXPECT_EQ(msg.HasEightBitData(), c.eightBit) << c.what;
    }
}

}  // namespace
