/*
 * Tests the mail parse command on fixture and temporary messages. It covers the text listing and
 * JSON of headers, body lines and attachments with size and SHA-256, and how control and stray
 * high bytes are escaped. It also checks that saved attachments get sanitized names which stay
 * inside the target folder and overwrite nothing, that results agree with the message corpus, and
 * that failure and usage messages come with their statuses.
 */
#include "../mail/Corpus.h"
#include "RunCli.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing::HasSubstr;
using testsupport::RunCli;
using testsupport::TempDir;

std::string Fixture(const std::string& name)
{
    // The fixtures are shared with the mail parser tests and are reached relative to
    // TEST_SOURCE_DIR.
    return std::string(TEST_SOURCE_DIR) + "/../mail/fixtures/" + name;
}

// SHA-256 of the PDF attachment in the multipart_pdf fixture; the listing and the JSON must both
// show it.
constexpr char kPdfSha256[] = "ee008b17f0184f659dc798e138ffd0a968789fcdfc0314e4fd19760f6f50c7d6";

TEST(MailCommand, ListsHeadersTextAndAttachments)
{
    const auto result = RunCli({"mail", "parse", Fixture("multipart_pdf.eml")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("From: Alice Example <alice@example.org>\n"));
    EXPECT_THAT(result.out, HasSubstr("Subject: Invoice attached\n"));
    EXPECT_THAT(result.out, HasSubstr("Content-Type: MULTIPART/MIXED\n"));
    EXPECT_THAT(result.out, HasSubstr("Text (2 lines):\n  Please find the invoice attached.\n"
                                      "  Regards, Alice\n"));
    EXPECT_THAT(result.out, HasSubstr("Attachments (1):\n  invoice-2026.pdf\n"
                                      "    type application/pdf, 272 bytes, sha256 " +
                                      std::string(kPdfSha256) + "\n"));
}

TEST(MailCommand, JsonGivesTheSameAsOneObject)
{
    const auto result = RunCli({"mail", "parse", "--json", Fixture("multipart_pdf.eml")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, testing::StartsWith("{\"from\":\"Alice Example <alice@example.org>\","));
    EXPECT_THAT(result.out, HasSubstr("\"subject\":\"Invoice attached\","));
    EXPECT_THAT(result.out, HasSubstr("\"text\":[\"Please find the invoice attached.\",\"Regards, Alice\"]"));
    EXPECT_THAT(result.out, HasSubstr("\"attachments\":[{\"name\":\"invoice-2026.pdf\","
                                      "\"contentType\":\"application/pdf\",\"size\":272,"
                                      "\"sha256\":\"" +
                                      std::string(kPdfSha256) + "\"}]}\n"));
}

TEST(MailCommand, UntrustedBytesAreShownSafely)
{
    TempDir dir;
    const auto file = dir.Write("odd.eml", "Subject: caf\xE9 \xC3\xA9 \"q\" \x1B[31m\n\nline\x07\n");
    const auto json = RunCli({"mail", "parse", file.string(), "--json"});
    EXPECT_THAT(json.out, HasSubstr("\"subject\":\"caf\\u00e9 \xC3\xA9 \\\"q\\\" \\u001b[31m\""));
    EXPECT_THAT(json.out, HasSubstr("\"text\":[\"line\\u0007\"]"));
    const auto listing = RunCli({"mail", "parse", file.string()});
    // The listing keeps E9, the UTF-8 pair and the quotes as they are and shows only control bytes
    // in \xNN form, so no escape sequence reaches the terminal.
    EXPECT_THAT(listing.out, HasSubstr("Subject: caf\xE9 \xC3\xA9 \"q\" \\x1B[31m\n"));
    EXPECT_THAT(listing.out, HasSubstr("  line\\x07\n"));
}

TEST(MailCommand, SavedAttachmentsStayInsideTheFolderAndOverwriteNothing)
{
    TempDir dir;
    // Four parts: a name that climbs out with ../, two parts with the same name, and a base64 part
    // with no name at all.
    const std::string message =
        "Subject: ..\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; name=\"../../escape.txt\"\n\nout\n"
        "--b\nContent-Type: application/octet-stream; name=\"same.txt\"\n\none\n"
        "--b\nContent-Type: application/octet-stream; name=\"same.txt\"\n\ntwo\n"
        "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nbm8gbmFtZQ==\n"
        "--b--\n";
    const auto file = dir.Write("in/hostile.eml", message);
    dir.Write("out/same.txt", "already there");

    const auto result = RunCli({"mail", "parse", file.string(), "--save-attachments", (dir / "out").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // The slashes are dropped from the name, so "../../escape.txt" is saved as "....escape.txt"
    // inside out.
    EXPECT_EQ(TempDir::Read(dir / "out" / "....escape.txt"), "out");
    // The existing file is left as it was, and the same-named attachments become "(2)" and "(3)",
    // counting the existing file as the first.
    EXPECT_EQ(TempDir::Read(dir / "out" / "same.txt"), "already there");
    EXPECT_EQ(TempDir::Read(dir / "out" / "same (2).txt"), "one");
    EXPECT_EQ(TempDir::Read(dir / "out" / "same (3).txt"), "two");
    // The unnamed part is named by its position, the fourth, and its base64 body is decoded.
    EXPECT_EQ(TempDir::Read(dir / "out" / "attachment-4"), "no name");
    int entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
        entries += entry.is_regular_file();
    EXPECT_EQ(entries, 6);  // the message, the existing file and the four attachments
    EXPECT_THAT(result.out, HasSubstr("saved as " + (dir / "out" / "same (2).txt").string()));
}

// The message corpus through the command: the same names in the listing and
// the same bytes in the saved files as the parser gives.
TEST(MailCommand, CorpusMessagesGiveTheirAttachments)
{
    TempDir dir;
    int folder = 0;
    // Each corpus case gets its own numbered folder, so same-named attachments from different
    // messages do not collide.
    for (const corpus::Case& c : corpus::Cases()) {
        const auto out = dir.Path() / std::to_string(++folder);
        const auto result =
            RunCli({"mail", "parse", "--json", corpus::Path(c.file), "--save-attachments", out.string()});
        ASSERT_EQ(result.status, 0) << c.file << ": " << result.err;
        for (const auto& [name, bytes] : c.attachments) {
            EXPECT_THAT(result.out, HasSubstr("{\"name\":\"" + name + "\",")) << c.file;
            EXPECT_EQ(TempDir::Read(out / name), bytes) << c.file << ": " << name;
        }
    }
}

TEST(MailCommand, FailuresAndUsage)
{
    TempDir dir;
    // A uuencode begin line with no end line makes the parse fail with status 1.
    const auto broken = dir.Write("broken.eml", "Subject: x\n\nbegin 644 a.bin\nM86)C\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Status 1 is for files that cannot be read or parsed and 2 for wrong usage; each case must
    // name its reason on standard error.
    const Case cases[] = {
        {{"mail", "parse", (dir / "missing.eml").string()}, 1, "Cannot open"},
        {{"mail", "parse", dir.Path().string()}, 1, "it is a folder"},
        {{"mail", "parse", broken.string()}, 1, "has no \"end\" line"},
        {{"mail"}, 2, "expected an operation"},
        {{"mail", "show", "x.eml"}, 2, "unknown operation 'show'"},
        {{"mail", "parse"}, 2, "expected a message file"},
        {{"mail", "parse", "a.eml", "b.eml"}, 2, "expected one message file"},
        {{"mail", "parse", "a.eml", "--save-attachments"}, 2, "needs a folder"},
        {{"mail", "parse", "a.eml", "--xml"}, 2, "unknown option '--xml'"},
    };
    for (const Case& c : cases) {
        const auto result = RunCli(c.args);
        EXPECT_EQ(result.status, c.status) << c.args.back();
        EXPECT_THAT(result.err, HasSubstr(c.err)) << c.args.back();
    }
    const auto help = RunCli({"mail", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: vendalorn-cli mail parse FILE"));
}

}  // namespace
