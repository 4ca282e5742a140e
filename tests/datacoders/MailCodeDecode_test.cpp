/*
 * Tests MailCodeDecode, which encodes and decodes a string in place by coder type. cdMime produces
 * base64 in 76-character lines joined by CR LF, with no line end after the last line. cdIniCoder
 * hands the work to DataCoder with the key given in that call. cdNone and unknown types leave the
 * text unchanged. Decode returns true even for bad input; IsOk afterwards tells whether the text
 * was valid.
 */
#include "datacoders/MailCodeDecode.h"

#include "datacoders/DataCoder.h"

#include <gtest/gtest.h>

namespace {

// Takes its own copy of the text, because Encode overwrites its argument.
std::string Encoded(std::string text, enCoderType type, const std::string& key = "")
{
    MailCodeDecode coder;
    EXPECT_TRUE(coder.Encode(text, type, key));
    return text;
}

// ok is optional: it receives IsOk when the caller wants to check for bad input.
std::string Decoded(std::string text, enCoderType type, const std::string& key = "", bool* ok = nullptr)
{
    MailCodeDecode coder;
    EXPECT_TRUE(coder.Decode(text, type, key));
    if (ok != nullptr)
        *ok = coder.IsOk();
    return text;
}

TEST(MailCodeDecode, MimeOfAShortText)
{
    EXPECT_EQ(Encoded("Hello", cdMime), "SGVsbG8=");
    EXPECT_EQ(Decoded("SGVsbG8=", cdMime), "Hello");
}

TEST(MailCodeDecode, MimeKeepsACodedIdentifierOneCleanLine)
{
    // 57 bytes fill exactly one line: no CR LF may follow it.
    const std::string plain(57, 'x');
    // 57 bytes form 19 groups of 3, giving 76 base64 characters, exactly one full line.
    const std::string coded = Encoded(plain, cdMime);
    EXPECT_EQ(coded.size(), 76u);
    EXPECT_EQ(coded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Decoded(coded, cdMime), plain);

    // Longer texts keep their inner line ends but never a trailing one.
    for (std::size_t n : {58u, 114u, 115u}) {
        const std::string longer = Encoded(std::string(n, 'y'), cdMime);
        EXPECT_FALSE(longer.ends_with("\n")) << n;
        EXPECT_EQ(longer.substr(76, 2), "\r\n") << n;
        EXPECT_EQ(Decoded(longer, cdMime), std::string(n, 'y')) << n;
    }
}

TEST(MailCodeDecode, MimeDecodingStopsAtAZeroByteAndReportsBadText)
{
    // Decoding ends at the first zero byte, so only "ab" survives.
    EXPECT_EQ(Decoded(Encoded(std::string("ab\0cd", 5), cdMime), cdMime), "ab");
    bool ok = false;
    // Inner and trailing CR LF are skipped without marking the text bad.
    EXPECT_EQ(Decoded("SGVs\r\nbG8=\r\n", cdMime, "", &ok), "Hello");
    EXPECT_TRUE(ok);
    // The last three characters do not form a complete group of four, so only "Hel" is decoded and
    // IsOk reports false.
    EXPECT_EQ(Decoded("SGVsbG8", cdMime, "", &ok), "Hel");  // incomplete group dropped
    EXPECT_FALSE(ok);
    Decoded("SGVs*bG8=", cdMime, "", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Decoded("", cdMime, "", &ok), "");
    EXPECT_TRUE(ok);
}

TEST(MailCodeDecode, IniCoderUsesTheDataCoderWithTheKey)
{
    // The result must equal a DataCoder built with the same key.
    const std::string coded = Encoded("ID-2026/77", cdIniCoder, "1");
    EXPECT_EQ(coded, DataCoder("1").Encode("ID-2026/77"));
    bool ok = false;
    EXPECT_EQ(Decoded(coded, cdIniCoder, "1", &ok), "ID-2026/77");
    EXPECT_TRUE(ok);
    // With the wrong key the result is empty and IsOk is false.
    EXPECT_EQ(Decoded(coded, cdIniCoder, "2", &ok), "");
    EXPECT_FALSE(ok);
    // One object is re-keyed for every call.
    MailCodeDecode coder;
    std::string text = "abc";
    coder.Encode(text, cdIniCoder, "99");
    coder.Decode(text, cdIniCoder, "99");
    EXPECT_EQ(text, "abc");
    coder.Encode(text, cdIniCoder, "");
    EXPECT_EQ(text, "abc");
}

TEST(MailCodeDecode, NoneAndUnknownTypesLeaveTheText)
{
    // The type cast from 7 must behave exactly as cdNone does.
    for (const auto type : {cdNone, static_cast<enCoderType>(7)}) {
        EXPECT_EQ(Encoded("a=b\r\n", type, "12"), "a=b\r\n");
        bool ok = false;
        EXPECT_EQ(Decoded("a=b\r\n", type, "12", &ok), "a=b\r\n");
        EXPECT_TRUE(ok);
    }
}

}  // namespace
