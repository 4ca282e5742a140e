/*
 * Checks the parsing of MIME header parameters and the writing side that must agree with it.
 * Parameters are read in plain, quoted and RFC 2231 forms, including percent-encoded values with a
 * charset and numbered continuation pieces. Charset conversion to UTF-8 keeps input it cannot
 * convert. Encoded words and parameter texts must be written in ASCII within length limits, and
 * must read back byte for byte through the parser.
 */
#include "mail/HeaderParams.h"
#include "mail/Charset.h"
#include "mail/HeaderEncode.h"
#include "mail/LumoUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using mail::ParseHeaderParams;

// Folded header text as the parser sees it after unfolding.
std::string Unfolded(std::string text)
{
    // Only the CRLF is removed. The blank after it stays, which is the form the parser expects for
    // a folded field.
    for (std::size_t fold = text.find("\r\n"); fold != std::string::npos; fold = text.find("\r\n"))
        text.erase(fold, 2);
    return text;
}

TEST(HeaderParams, ReadsParametersAsProgramsWriteThem)
{
    struct Case {
        const char* what;
        const char* field;
        const char* parameter;
        const char* expected;
    };
    // Pieces are joined by their numbers, not by their order in the field, and a missing piece 1
    // stops assembly after piece 0. A bare value loses its trailing blanks, and a parameter with
    // no "=" is skipped.
    const Case cases[] = {
        {"RFC 2231 value", "attachment; filename*=utf-8''%C5%91szi_lelt%C3%A1r.csv", "filename",
         "\xC5\x91szi_lelt\xC3\xA1r.csv"},
        {"language part", "attachment; filename*=utf-8'hu'%C3%A1.txt", "filename", "\xC3\xA1.txt"},
        {"other charset", "attachment; filename*=iso-8859-2''%F6sszes%EDt%F5.txt", "filename",
         "\xC3\xB6sszes\xC3\xADt\xC5\x91.txt"},
        {"unknown charset keeps bytes", "attachment; filename*=x-unknown''%F6.txt", "filename", "\xF6.txt"},
        {"encoded continuations",
         "attachment; filename*0*=utf-8''%C3%A9ves_jelent%C3%A9s_;\t"
         " filename*1*=m%C3%A1rcius.xlsx",
         "filename", "\xC3\xA9ves_jelent\xC3\xA9s_m\xC3\xA1rcius.xlsx"},
        {"plain continuations", "application/pdf; name*0=\"long name, part one \"; name*1=\"and two.pdf\"", "name",
         "long name, part one and two.pdf"},
        {"pieces out of order", "x/y; name*1=\"b.txt\"; name*0=a", "name", "ab.txt"},
        {"a gap ends the pieces", "x/y; name*0=\"a\"; name*2=\"c\"", "name", "a"},
        {"semicolon inside quotes", "attachment; filename=\"Jelent\xC3\xA9s; v\xC3\xA9gleges.pdf\"; size=3", "filename",
         "Jelent\xC3\xA9s; v\xC3\xA9gleges.pdf"},
        {"escaped quote", "x/y; name=\"a \\\"b\\\" c\"", "name", "a \"b\" c"},
        {"RFC 2231 form wins", "attachment; filename=\"fallback.txt\"; filename*=utf-8''real.txt", "filename",
         "real.txt"},
        {"names in any case", "x/y; FileName=\"X.PDF\"", "filename", "X.PDF"},
        {"bare value with blanks", "attachment; filename=My File.pdf ; size=3", "filename", "My File.pdf"},
        {"folded quoted boundary keeps its blanks", "multipart/mixed;\tboundary=\"----=_Part 12\t 34\"", "boundary",
         "----=_Part 12\t 34"},
        {"unterminated quote runs to the end", "x/y; name=\"open.txt", "name", "open.txt"},
        {"parameter without value", "x/y; broken; name=ok.txt", "name", "ok.txt"},
    };
    // Get matches the parameter name whatever its letter case, and returns the decoded, joined
    // value.
    for (const Case& c : cases)
        EXPECT_EQ(ParseHeaderParams(c.field).Get(c.parameter), c.expected) << c.what;
    // value is the text before the first semicolon, with outer blanks trimmed and letter case
    // kept.
    EXPECT_EQ(ParseHeaderParams(" Text/Plain ; charset=us-ascii").value, "Text/Plain");
    // An absent parameter reads as an empty string.
    EXPECT_EQ(ParseHeaderParams("text/plain").Get("name"), "");
    // A hostile run of empty parameters is read in one pass.
    EXPECT_EQ(ParseHeaderParams("x/y" + std::string(300000, ';') + "name=a").Get("name"), "a");
}

TEST(Charset, ConvertsToUtf8AndKeepsWhatItCannotConvert)
{
    // Known charsets are converted to UTF-8, and UTF-8 input passes through unchanged.
    EXPECT_EQ(mail::ToUtf8("\x8A\xE1rga", "windows-1250"), "\xC5\xA0\xC3\xA1rga");
    EXPECT_EQ(mail::ToUtf8("\xF5", "ISO-8859-2"), "\xC5\x91");
    EXPECT_EQ(mail::ToUtf8("\xC3\xA1", "utf-8"), "\xC3\xA1");
    // An unknown charset, or input that is incomplete in its charset, comes back as the same
    // bytes.
    EXPECT_EQ(mail::ToUtf8("\xF5", "no-such-charset"), "\xF5");
    EXPECT_EQ(mail::ToUtf8("\xC3", "UTF-16"), "\xC3");  // incomplete in its charset
    EXPECT_TRUE(mail::IsValidUtf8("\xC5\x91 ok"));
    EXPECT_FALSE(mail::IsValidUtf8("\xF5"));
    EXPECT_FALSE(mail::IsValidUtf8("\xC0\xAF"));  // overlong
    // A prefix never cuts a character of UTF-8 text.
    EXPECT_EQ(mail::Utf8PrefixLength("a\xC5\x91"
                                     "b",
                                     2),
              1u);
    EXPECT_EQ(mail::Utf8PrefixLength("a\xC5\x91"
                                     "b",
                                     3),
              3u);
    // Bytes that are not UTF-8 are cut at the limit as they stand.
    EXPECT_EQ(mail::Utf8PrefixLength("\xF5\xF5\xF5", 2), 2u);
}

TEST(HeaderEncode, EncodedWordsStayShortAndCutBetweenCharacters)
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "\xC5\x91\xE2\x82\xAC";  // two- and three-byte characters
    // 60 pairs give 300 bytes of text. The 9 equals the length of "Subject: ", which stands before
    // the first word on its line.
    const std::string field = "Subject: " + mail::EncodeWords(text, "UTF-8", 9);
    std::size_t start = 0;
    std::string decoded;
    // Walks the field one CRLF-separated line at a time. The last line has no CRLF, so its npos
    // end ends the loop.
    for (std::size_t end = field.find("\r\n"); start != std::string::npos;
         start = end == std::string::npos ? end : end + 2, end = field.find("\r\n", start)) {
        const std::string line = field.substr(start, end == std::string::npos ? end : end - start);
        EXPECT_LE(line.size(), 76u) << line;
        const std::size_t word = line.find("=?");
        ASSERT_NE(word, std::string::npos) << line;
        EXPECT_LE(line.size() - word, 75u) << line;
        // Each word is decoded on its own. Valid UTF-8 in every piece shows that no word splits a
        // multibyte character.
        const std::string piece = lumo_ConvertCharSet(line.substr(word));
        EXPECT_TRUE(mail::IsValidUtf8(piece)) << line;
        decoded += piece;
    }
    EXPECT_EQ(decoded, text);
    // Empty text still yields one encoded word with an empty payload.
    EXPECT_EQ(mail::EncodeWords("", "UTF-8", 9),
              "=?UTF-8?B?"
              "?=");
}

TEST(HeaderEncode, ParametersAndNamesReadBackExactly)
{
    // The names cover quotes and backslashes, a 155-character name, bytes that are not UTF-8, and
    // a long UTF-8 name.
    const std::string names[] = {
        "report.pdf",
        "with \"quotes\" and \\ backslash.txt",
        std::string(150, 'n') + ".xlsx",
        "\xE9t\xE9 in Latin-1.csv",
        "\xC5\x91szi_lelt\xC3\xA1r \xC3\xA9s \xC3\xB6sszes\xC3\xADt\xC5\x91 t\xC3\xA1"
        "bl\xC3\xA1zat 2026. m\xC3\xA1rcius v\xC3\xA9gleges.xlsx",
    };
    for (const std::string& name : names) {
        const std::string disposition = mail::ParameterText("filename", name);
        // The disposition form parses straight back to the name. The Content-Type name form needs
        // a further decoding pass after parsing.
        EXPECT_EQ(ParseHeaderParams("attachment" + Unfolded(disposition)).Get("filename"), name);
        const std::string type = mail::NameParameterText(name);
        EXPECT_EQ(mail::DecodeHeaderTextToUtf8(ParseHeaderParams("x/y" + Unfolded(type)).Get("name")), name);
        // Both written forms must be plain ASCII, whatever bytes the name holds.
        for (const std::string& text : {disposition, type})
            EXPECT_TRUE(mail::IsAscii(text)) << text;
    }
    // A short ASCII name is written quoted on the same line.
    EXPECT_EQ(mail::ParameterText("filename", "a.txt"), "; filename=\"a.txt\"");
    // A name that is not UTF-8 has no known charset.
    EXPECT_EQ(mail::ParameterText("filename", "\xE9.txt"), ";\r\n filename*0*=unknown-8bit''%E9.txt");
    // ASCII text keeps the charset it was given, while text with UTF-8 bytes is labelled UTF-8.
    EXPECT_EQ(mail::CharsetOf("plain", "ISO-8859-1"), "ISO-8859-1");
    EXPECT_EQ(mail::CharsetOf("\xC3\xA9", "ISO-8859-1"), "UTF-8");
}

}  // namespace
