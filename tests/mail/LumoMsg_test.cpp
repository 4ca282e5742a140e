/*
 * Tests how TLumoMsg parses raw mail: header fields go into named members, body lines into Text,
 * and parts, uuencoded blocks and HTML bodies into AttachedFiles. It also covers the ownership
 * rules of TLumoMsgList and the coding methods of TAttachedFile. Fixtures are read from disk and
 * parsed through SetRawMailText, and one test checks that LF text, CR LF text and a line list
 * given to SetRawMail give the same result. A second parse into the same object adds to it rather
 * than replacing it. Malformed input, whether fixed cases, deep nesting or random damage, must
 * either parse or end in a platform::Error.
 */
#include "mail/LumoMsg.h"

#include "TempDir.h"
#include "platform/PlatformError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using Lines = std::vector<std::string>;

// Reads a fixture file as bytes from the fixtures directory below the path in the TEST_SOURCE_DIR
// macro.
std::string Fixture(const std::string& name)
{
    return testsupport::TempDir::Read(std::string(TEST_SOURCE_DIR) + "/fixtures/" + name);
}

// Parses into a fresh object each time, so no earlier parse can add to the result.
TLumoMsg Parse(const std::string& bytes)
{
    TLumoMsg msg;
    msg.SetRawMailText(bytes);
    return msg;
}

// Splits on LF only and drops the LF. A last line without LF is kept, and a trailing LF adds no
// empty line, so "a\nb\n" gives {"a", "b"}.
Lines SplitLf(const std::string& text)
{
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Puts a CR before every LF. Given LF-only fixture text, every line then ends in CR LF, while text
// that already has CR LF would get CR CR LF.
std::string ToCrLf(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

// Returns the name and body of each attachment in order, so whole lists can be compared with
// ElementsAre.
std::vector<std::pair<std::string, std::string>> Attachments(const TLumoMsg& msg)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const TAttachedFile& file : msg.AttachedFiles)
        result.emplace_back(file.FileName, file.Body);
    return result;
}

// The expected body of the PDF fixture: a header line, all 256 byte values, and then a closing
// marker line.
std::string PdfBytes()
{
    std::string bytes = "%PDF-1.4\n";
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes + "\n%%EOF\n";
}

// Without a Content-Type header the message counts as TEXT/PLAIN in 7BIT. Type values are stored
// upper-cased.
TEST(LumoMsgParse, MessageWithoutContentTypeIsPlainSevenBitText)
{
    const TLumoMsg msg = Parse(Fixture("plain_no_content_type.eml"));
    EXPECT_EQ(msg.ContentType, "TEXT/PLAIN");
    EXPECT_EQ(msg.ContentTransferEncoding, "7BIT");
    // A leading blank on a body line is kept, and a blank line stays as an empty entry.
    EXPECT_THAT(msg.Text, ElementsAre("First line of the note.", " Indented second line.", "", "Last line."));
    EXPECT_EQ(msg.AttachedFiles.Count(), 0);
    EXPECT_EQ(msg.From, "Alice Example <alice@example.org>");
    EXPECT_EQ(msg.SendTo, "\"Bob\" <bob@example.com>, \"carol@example.com\" <carol@example.com>");
    EXPECT_EQ(msg.ReturnPath, "<alice@example.org>");
    EXPECT_EQ(msg.MessageId, "<plain.1@example.org>");
    EXPECT_EQ(msg.Date, "Sat, 5 Dec 2026 09:05:03 +0100");
    EXPECT_EQ(msg.Subject, "Plain note");
    EXPECT_EQ(msg.Headers.size(), 6u);
}

TEST(LumoMsgParse, MultipartGivesTextAndDecodedPdf)
{
    const TLumoMsg msg = Parse(Fixture("multipart_pdf.eml"));
    EXPECT_EQ(msg.ContentType, "MULTIPART/MIXED");
    EXPECT_THAT(msg.Text, ElementsAre("Please find the invoice attached.", "Regards, Alice"));
    ASSERT_EQ(msg.AttachedFiles.Count(), 1);
    const TAttachedFile& pdf = msg.AttachedFiles.Items(0);
    EXPECT_EQ(pdf.FileName, "invoice-2026.pdf");
    EXPECT_EQ(pdf.FilePath, "invoice-2026.pdf");
    EXPECT_EQ(pdf.MimeType, "application/pdf");
    EXPECT_EQ(pdf.Body, PdfBytes());
    // Once the part's body is decoded, its encoded lines are no longer kept.
    EXPECT_TRUE(pdf.EncodedLines.empty());
}

// Only the plain alternative becomes text. The HTML part and the image become attachments named
// after the subject, each with an extension that matches its type.
TEST(LumoMsgParse, NestedAlternativeTurnsHtmlIntoAttachmentNamedAfterSubject)
{
    const TLumoMsg msg = Parse(Fixture("nested_alternative.eml"));
    EXPECT_THAT(msg.Text, ElementsAre("Plain version."));
    EXPECT_THAT(Attachments(msg),
                ElementsAre(std::pair<std::string, std::string>("Quarterly report.html",
                                                                "<html><body>HTML version.</body></html>"),
                            std::pair<std::string, std::string>("Quarterly report.gif", "GIF89a-picture")));
}

// The fixture names its four parts in different header places. Each still gets its expected name
// and body, and no text is left over.
TEST(LumoMsgParse, PartNamesFromTypeDispositionAndEncodedWords)
{
    const TLumoMsg msg = Parse(Fixture("name_precedence.eml"));
    EXPECT_TRUE(msg.Text.empty());
    EXPECT_THAT(Attachments(msg),
                ElementsAre(std::pair<std::string, std::string>("from-type.bin", "first"),
                            std::pair<std::string, std::string>("only-disposition.bin", "second"),
                            // An encoded word's Latin-1 name arrives as UTF-8.
                            std::pair<std::string, std::string>("caf\xC3\xA9 menu.txt", "soup"),
                            // A name that merely contains "multipart" must not split the part.
                            std::pair<std::string, std::string>("multipart-summary.txt", "kept as an attachment")));
}

// Each name, whether a quoted parameter, the extended "name*=" form with percent escapes, or an
// encoded word, loses path separators, the characters * ? < > | : and control bytes. Dots stay, so
// "../../etc/passwd" keeps its dots.
TEST(LumoMsgParse, AttachmentNamesLoseSeparatorsAndReservedCharacters)
{
    struct Case {
        const char* parameter;
        const char* kept;
    };
    const Case cases[] = {
        {"name=\"C:\\\\Users\\\\x.doc\"", "CUsersx.doc"},
        {"name=\"../../etc/passwd\"", "....etcpasswd"},
        {"name=\"a*b?c<d>e|f.txt\"", "abcdef.txt"},
        {"name=\"time 10:30.txt\"", "time 1030.txt"},
        // Escapes can make any byte: separators and control characters go.
        {"name*=utf-8''..%2F..%2Fa%0D%0Ab%00c%09d%7F.txt", "....abcd.txt"},
        {"name=\"=?utf-8?Q?a=2Fb=0Ac?=\"", "abc"},
    };
    for (const Case& c : cases) {
        // A minimal multipart message with one part, built around the parameter under test.
        const std::string message = std::string("Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n") +
                                    "--b\nContent-Type: application/octet-stream; " + c.parameter + "\n\nbody\n--b--\n";
        const TLumoMsg msg = Parse(message);
        ASSERT_EQ(msg.AttachedFiles.Count(), 1) << c.parameter;
        EXPECT_EQ(msg.AttachedFiles.Items(0).FileName, c.kept) << c.parameter;
        EXPECT_EQ(msg.AttachedFiles.Items(0).Body, "body") << c.parameter;
    }
}

// The uuencoded block is taken out of the text and becomes a data.bin attachment of type
// application/octet-stream, while the text around it stays. Its body is bytes 0 to 89 followed by
// "tail bytes".
TEST(LumoMsgParse, EmbeddedUuencodedBlockBecomesAttachment)
{
    const TLumoMsg msg = Parse(Fixture("embedded_uuencode.eml"));
    EXPECT_THAT(msg.Text, ElementsAre("Text before the block.", "end", "Text after the block."));
    ASSERT_EQ(msg.AttachedFiles.Count(), 1);
    std::string expected;
    for (int i = 0; i < 90; ++i)
        expected += static_cast<char>(i);
    expected += "tail bytes";
    EXPECT_EQ(msg.AttachedFiles.Items(0).FileName, "data.bin");
    EXPECT_EQ(msg.AttachedFiles.Items(0).MimeType, "application/octet-stream");
    EXPECT_EQ(msg.AttachedFiles.Items(0).Body, expected);
}

TEST(LumoMsgParse, UuencodedLineThatLostTrailingBlanksGivesZeroBytes)
{
    // "#04( " encodes "AB\0"; a transport stripped the blank that stood for zero bits.
    const TLumoMsg msg = Parse("Subject: x\n\nbegin 644 z.bin\n#04(\n`\nend\n");
    ASSERT_EQ(msg.AttachedFiles.Count(), 1);
    // The short data line is padded with zero bits rather than rejected, so the third byte comes
    // out as zero.
    EXPECT_EQ(msg.AttachedFiles.Items(0).Body, std::string("AB\0", 3));
}

TEST(LumoMsgParse, QuotedPrintableTextJoinsSoftBreaks)
{
    const TLumoMsg msg = Parse(Fixture("quoted_printable.eml"));
    // The expected Subject and text hold single bytes such as 0xE9 exactly as decoded, not UTF-8
    // sequences.
    EXPECT_EQ(msg.Subject,
              "Gr\xFC\xDF"
              "e");
    EXPECT_EQ(msg.ContentTransferEncoding, "QUOTED-PRINTABLE");
    EXPECT_THAT(msg.Text, ElementsAre("This is a long line that was broken by a soft line break, "
                                      "with an escaped = sign.",
                                      "Caf\xE9 and caf\xE9."));
}

// The embedded message's text follows the outer text, and its attachment joins the outer list.
// Subject and From still come from the outer headers.
TEST(LumoMsgParse, EmbeddedMessageJoinsTextAndAttachments)
{
    const TLumoMsg msg = Parse(Fixture("embedded_rfc822.eml"));
    EXPECT_EQ(msg.Subject, "Forwarded");
    EXPECT_EQ(msg.From, "alice@example.org");
    EXPECT_THAT(msg.Text, ElementsAre("See the forwarded message.", "Inner text."));
    EXPECT_THAT(Attachments(msg), ElementsAre(std::pair<std::string, std::string>("inner.zip", "PK-inner-zip")));
}

// Without a From header, From takes what follows the first five characters of the first line. For
// an envelope line that is its sender and date. "Subject: Hi" loses "Subje" and gives "ct: Hi".
TEST(LumoMsgParse, MessageWithoutFromTakesTheEnvelopeLine)
{
    EXPECT_EQ(Parse(Fixture("no_from_header.eml")).From, "sender@example.net Sat Dec  5 09:05:03 2026");
    EXPECT_EQ(Parse("Subject: Hi\n\nbody\n").From, "ct: Hi");
}

// The Base64 body decodes to CR LF separated lines, which are split into Text without their line
// ends.
TEST(LumoMsgParse, TextBodiesInBase64AndHtmlTopLevel)
{
    const TLumoMsg b64 = Parse(
        "Subject: b\nContent-Transfer-Encoding: base64\n\n"
        "TGluZSBvbmUNCkxp\nbmUgdHdvDQo=\n");
    EXPECT_THAT(b64.Text, ElementsAre("Line one", "Line two"));

    // The body of a single-part message ends with its own last line end.
    const TLumoMsg html = Parse("Subject: News.letter\nContent-Type: text/html\n\n<p>hi</p>\n");
    EXPECT_TRUE(html.Text.empty());
    // A single-part HTML message is taken out of Text and stored as an attachment. The subject
    // "News.letter" gives the name "News.html", and LF line ends in the body become CR LF.
    EXPECT_THAT(Attachments(html), ElementsAre(std::pair<std::string, std::string>("News.html", "<p>hi</p>\r\n")));
}

// Every fixture parses the same whether its lines end in LF or CR LF and
// whether it is handed over as bytes or as a line list.
TEST(LumoMsgParse, LineEndsAndEntryPointsGiveTheSameResult)
{
    for (const char* name :
         {"plain_no_content_type.eml", "multipart_pdf.eml", "nested_alternative.eml", "name_precedence.eml",
          "embedded_uuencode.eml", "quoted_printable.eml", "embedded_rfc822.eml", "no_from_header.eml"}) {
        const std::string bytes = Fixture(name);
        const TLumoMsg lf = Parse(bytes);
        const TLumoMsg crlf = Parse(ToCrLf(bytes));
        TLumoMsg lines;
        lines.SetRawMail(SplitLf(bytes));
        // Each of the other two parses is compared with the LF parse on headers, text, attachments
        // and subject.
        for (const TLumoMsg* other : {&crlf, static_cast<const TLumoMsg*>(&lines)}) {
            EXPECT_EQ(other->Headers, lf.Headers) << name;
            EXPECT_EQ(other->Text, lf.Text) << name;
            EXPECT_EQ(Attachments(*other), Attachments(lf)) << name;
            EXPECT_EQ(other->Subject, lf.Subject) << name;
        }
    }
}

TEST(LumoMsgParse, ClearRawMailAfterParseBothWays)
{
    const Lines raw = {"Subject: keep", "", "body"};
    for (const bool clear : {true, false}) {
        TLumoMsg viaLines;
        viaLines.ClearRawMailAfterParse = clear;
        viaLines.SetRawMail(raw);
        // With ClearRawMailAfterParse set, RawMail is empty after parsing. Without it, RawMail
        // holds the lines without their line ends, whichever entry point was used.
        EXPECT_EQ(viaLines.RawMail, clear ? Lines{} : raw);
        EXPECT_THAT(viaLines.Text, ElementsAre("body"));

        TLumoMsg viaText;
        viaText.ClearRawMailAfterParse = clear;
        viaText.SetRawMailText("Subject: keep\r\n\r\nbody\r\n");
        EXPECT_EQ(viaText.RawMail, clear ? Lines{} : raw);
    }
}

// A second parse adds to the object: headers accumulate to 2 + 5, and Text and the attachments
// grow with each parse. Fields are taken from the first matching header, so Subject keeps
// "Listed", while ContentType, which the first block lacks, comes from the second.
TEST(LumoMsgParse, SecondRetrieveAppendsToTheSameObject)
{
    TLumoMsg msg;
    msg.SetRawMailText("From: a@example.org\nSubject: Listed\n\n");
    EXPECT_EQ(msg.Headers.size(), 2u);
    EXPECT_TRUE(msg.Text.empty());

    msg.SetRawMailText(Fixture("multipart_pdf.eml"));
    EXPECT_EQ(msg.Headers.size(), 2u + 5u);
    EXPECT_EQ(msg.Headers[2], "From: Alice Example <alice@example.org>");
    // The first header block comes first, so its fields are found again.
    EXPECT_EQ(msg.Subject, "Listed");
    EXPECT_EQ(msg.ContentType, "MULTIPART/MIXED");
    EXPECT_EQ(msg.Text.size(), 2u);
    EXPECT_EQ(msg.AttachedFiles.Count(), 1);

    msg.SetRawMailText(Fixture("multipart_pdf.eml"));
    EXPECT_EQ(msg.Text.size(), 4u);
    EXPECT_EQ(msg.AttachedFiles.Count(), 2);
}

// The receive worker lists a message by its headers and then fetches it whole
// into the same object: a single-part message that is one named file yields
// exactly that file, and a body the listing cannot parse does not matter to it.
TEST(LumoMsgParse, HeaderListingReadsOnlyTheHeaderBlock)
{
    const std::string message =
        "Subject: Scan 7\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n";
    TLumoMsg msg;
    // SetRawHeaderText reads only the header fields. The Base64 PDF body is not parsed, so there
    // is neither text nor an attachment yet.
    msg.SetRawHeaderText(message);
    EXPECT_EQ(msg.Subject, "Scan 7");
    EXPECT_EQ(msg.ContentType, "APPLICATION/PDF");
    EXPECT_TRUE(msg.Text.empty());
    EXPECT_EQ(msg.AttachedFiles.Count(), 0);
    // The full fetch into the same object then yields exactly the one named file, decoded from
    // Base64.
    msg.SetRawMailText(message);
    EXPECT_THAT(Attachments(msg), ElementsAre(std::pair<std::string, std::string>("scan.pdf", "%PDF-")));

    TLumoMsg hostile;
    // Lines after a blank-only line, including a uuencoded block with a broken data line, must not
    // make the header listing throw.
    EXPECT_NO_THROW(hostile.SetRawHeaderText("Subject: x\r\n \r\nbegin 644 a.bin\r\nM\r\n"));
    EXPECT_EQ(hostile.Subject, "x");
}

// With no raw mail, ParseMsg and an empty SetRawMailText both leave existing fields alone and add
// no headers.
TEST(LumoMsgParse, EmptyRawMailDoesNothing)
{
    TLumoMsg msg;
    msg.Subject = "untouched";
    msg.ParseMsg();
    msg.SetRawMailText("");
    EXPECT_EQ(msg.Subject, "untouched");
    EXPECT_TRUE(msg.Headers.empty());
}

TEST(LumoMsgParse, MalformedInputRaisesClearErrors)
{
    struct Case {
        const char* what;
        const char* message;
        const char* error;
    };
    // The error texts are compared exactly, so changing the wording of any message in the parser
    // breaks these cases.
    const Case cases[] = {
        {"multipart ending with a delimiter",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n--b\n",
         "The multipart body ends with the delimiter line \"--b\" without a part after it."},
        {"uuencoded block without end", "Subject: x\n\nbegin 644 a.bin\nM86)C\n",
         "The uuencoded attachment \"a.bin\" has no \"end\" line."},
        {"uuencoded block without data", "Subject: x\n\nbegin 644 a.bin\nend\n",
         "The uuencoded block has no data line after its \"begin\" line."},
        {"character outside the uuencode alphabet", "Subject: x\n\nbegin 644 a.bin\n#abc\nend\n", "Oops..."},
        {"full uuencoded line cut short", "Subject: x\n\nbegin 644 a.bin\nM86)C\n`\nend\n", "Oops..."},
    };
    for (const Case& c : cases) {
        try {
            Parse(c.message);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const platform::Error& error) {
            EXPECT_STREQ(error.what(), c.error) << c.what;
        }
    }
}

// Each "Content-Type: message/rfc822" header followed by a blank line opens one more embedded
// message, and each multipart header opens one more level. At 5000 levels each, parsing must end
// in platform::Error rather than recursing until the stack runs out.
TEST(LumoMsgParse, DeepNestingIsRefusedInsteadOfExhaustingTheStack)
{
    std::string message;
    for (int i = 0; i < 5000; ++i)
        message += "Content-Type: message/rfc822\n\n";
    message += "innermost\n";
    EXPECT_THROW(Parse(message), platform::Error);

    std::string nested = "Subject: deep\n";
    for (int i = 0; i < 5000; ++i)
        nested +=
            "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
    nested += "Content-Type: text/plain\n\nleaf\n";
    EXPECT_THROW(Parse(nested), platform::Error);
}

TEST(LumoMsgParse, MultipartPeculiarities)
{
    // No delimiter at all: everything is preamble and goes.
    EXPECT_TRUE(Parse("Content-Type: multipart/mixed; boundary=b\n\npreamble\n").Text.empty());
    // No boundary parameter: the body cannot be split and is kept as text.
    EXPECT_THAT(Parse("Content-Type: multipart/mixed\n\nkept\n").Text, ElementsAre("kept"));
    // Delimiters compare case-sensitively, and blanks after them are padding:
    // "--B" is content, "--b \t" starts the next part.
    EXPECT_THAT(Parse("Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--B\n--b \t\n\ntwo\n--b-- \n").Text,
                ElementsAre("one", "--B", "two"));
}

// Damaged messages: every fixture with bytes flipped, lines cut, dropped or
// repeated either parses or fails with a platform error; nothing else may
// happen (the sanitizer build catches reads out of bounds).
TEST(LumoMsgParse, DamagedMessagesParseOrFailCleanly)
{
    // A fixed seed makes every damaged variant the same on each run, so a failure can be
    // reproduced.
    std::mt19937 random(20261205);
    // Replacement bytes are drawn from characters that occur in line ends, escapes, boundaries,
    // parameters and uuencoded lines.
    const char interesting[] = {'\n', '\r', '=', '-', '"', ';', ' ', '`', 'M', '?', 'b'};
    for (const char* name : {"multipart_pdf.eml", "nested_alternative.eml", "name_precedence.eml",
                             "embedded_uuencode.eml", "quoted_printable.eml", "embedded_rfc822.eml"}) {
        const std::string original = Fixture(name);
        for (int round = 0; round < 300; ++round) {
            std::string damaged = original;
            const int edits = 1 + static_cast<int>(random() % 4);
            // Each round makes one to four edits: replace a byte, erase up to 39 bytes, duplicate
            // up to 79 bytes in place, or truncate. The loop stops once the text is empty, since
            // the position needs a non-zero size.
            for (int e = 0; e < edits && !damaged.empty(); ++e) {
                const std::size_t at = random() % damaged.size();
                switch (random() % 4) {
                case 0:
                    damaged[at] = interesting[random() % sizeof interesting];
                    break;
                case 1:
                    damaged.erase(at, random() % 40);
                    break;
                case 2:
                    damaged.insert(at, damaged.substr(at, random() % 80));
                    break;
                default:
                    damaged.resize(at);
                    break;
                }
            }
            // Only platform::Error is caught. Any other exception escapes and fails the test.
            try {
                Parse(damaged);
            } catch (const platform::Error&) {
            }
        }
    }
}

// Add returns the new index, and Insert shifts later entries, so the first message moves to index
// 1. Remove returns the old index, or -1 when the message is absent. Items throws outside the
// range, and the list frees whatever it still holds.
TEST(LumoMsgList, OwnsItsMessages)
{
    TLumoMsgList list;
    auto first = std::make_unique<TLumoMsg>();
    TLumoMsg* firstPtr = first.get();
    EXPECT_EQ(list.Add(std::move(first)), 0);
    EXPECT_EQ(list.Add(std::make_unique<TLumoMsg>()), 1);
    list.Insert(0, std::make_unique<TLumoMsg>());
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf(firstPtr), 1);
    EXPECT_EQ(&list.Items(1), firstPtr);
    EXPECT_EQ(list.Remove(firstPtr), 1);
    EXPECT_EQ(list.Remove(firstPtr), -1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(list.Items(2), platform::Error);
    list.Delete(0);
    EXPECT_EQ(&list.First(), &list.Last());
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    list.Add(std::make_unique<TLumoMsg>());  // freed by the list's destructor
}

// Add takes FileName from the last part of the path and MimeType from its extension. SaveToFile
// writes the body byte for byte, zero bytes included, and throws StreamError when the target
// directory does not exist.
TEST(TAttachedFile, SavesBodyAndReportsFailures)
{
    testsupport::TempDir dir;
    TAttachedFiles files;
    TAttachedFile& file = files.Add("/srv/folder/report.txt");
    EXPECT_EQ(file.FileName, "report.txt");
    EXPECT_EQ(file.FilePath, "/srv/folder/report.txt");
    EXPECT_EQ(file.MimeType, "text/plain");
    file.Body = std::string("a\0b", 3);
    file.SaveToFile((dir / "out.bin").string());
    EXPECT_EQ(testsupport::TempDir::Read(dir / "out.bin"), std::string("a\0b", 3));
    EXPECT_THROW(file.SaveToFile((dir / "missing" / "out.bin").string()), platform::StreamError);
    EXPECT_THROW(files.Items(1), platform::Error);
}

// Base64Decode and UUDecode turn EncodedLines into Body. Base64Encode reads the file at FilePath
// into Body and fills EncodedLines without line ends: 60 bytes give 80 characters, split 76 and 4.
TEST(TAttachedFile, DecodesAndEncodesItsLines)
{
    TAttachedFile file;
    file.EncodedLines = {"aGVs", "bG8=", ""};
    file.Base64Decode();
    EXPECT_EQ(file.Body, "hello");

    file.EncodedLines = {"begin 644 hello.txt", "%:&5L;&\\`", "`", "end"};
    file.UUDecode();
    EXPECT_EQ(file.Body, "hello");

    testsupport::TempDir dir;
    file.FilePath = dir.Write("in.bin", std::string(60, 'x')).string();
    file.Base64Encode();
    EXPECT_EQ(file.Body, std::string(60, 'x'));
    ASSERT_EQ(file.EncodedLines.size(), 2u);
    EXPECT_EQ(file.EncodedLines[0].size(), 76u);
    EXPECT_EQ(file.EncodedLines[1], "eHh4");
}

}  // namespace
