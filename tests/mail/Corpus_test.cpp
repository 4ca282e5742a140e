/*
 * Parses each corpus message from its file through TLumoMsg::SetRawMailText and compares the
 * result with the expectations in Corpus.h. For every file it checks the attachments as ordered
 * name and byte pairs; for some files it also checks the decoded subject and the text lines.
 */
#include "Corpus.h"

#include "TempDir.h"
#include "mail/LumoMsg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Copies the attachments into pairs in the message's order, so one vector comparison checks count,
// order, names and exact bytes at once.
std::vector<std::pair<std::string, std::string>> Attachments(const TLumoMsg& msg)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const TAttachedFile& file : msg.AttachedFiles)
        files.emplace_back(file.FileName, file.Body);
    return files;
}

TEST(Corpus, EveryMessageGivesItsAttachmentsWithExactNamesAndBytes)
{
    for (const corpus::Case& c : corpus::Cases()) {
        TLumoMsg msg;
        msg.SetRawMailText(testsupport::TempDir::Read(corpus::Path(c.file)));
        // The file name labels a failure, since all cases run in one test.
        EXPECT_EQ(Attachments(msg), c.attachments) << c.file;
    }
}

// The text parts of the same messages, where a fault showed in the text.
TEST(Corpus, TextPartsAndDecodedHeaders)
{
    struct Case {
        const char* file;
        std::string subject;
        std::vector<std::string> text;
    };
    const Case cases[] = {
        {"python_rfc2231.eml", "Lelt\xC3\xA1r", {"See the file.", ""}},
        {"thunderbird_text_attachment.eml", "Napl\xC3\xB3", {"Log attached.", ""}},
        {"gmail_forward_base64_rfc822.eml", "Fwd: Inner", {"Forwarded.", "", "Inner text."}},
        {"apple_padded_delimiters.eml", "Photo", {"Photo attached."}},
        {"notes_folded_boundary.eml", "Folded", {"Body."}},
    };
    for (const Case& c : cases) {
        TLumoMsg msg;
        msg.SetRawMailText(testsupport::TempDir::Read(corpus::Path(c.file)));
        EXPECT_EQ(msg.Subject, c.subject) << c.file;
        // Text is compared line by line; an empty string in the expectations is a line of its own
        // and must be present too.
        EXPECT_EQ(msg.Text, c.text) << c.file;
    }
}

}  // namespace
