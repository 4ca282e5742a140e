/*
 * Tests IniCoder, a keyed coder whose fixed vectors pin the exact coded bytes, together with its
 * parts: key text, checksum, chained XOR, key-text XOR, 7-bit packing, key parsing and the check
 * made on decode. The length tests show the coded form is the Pack7 of the text plus four bytes,
 * followed by four check bytes. A failed Decode returns an empty string and leaves IsOk false,
 * while key zero passes text through unchanged both ways.
 */
#include "textcoders/IniCoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The key of the fixed vectors, shared by the behaviour tests below.
const std::string kSettingsKey = "31740428";

// Builds byte strings from numbers, since a string literal would stop at a NUL byte and bytes
// above 127 read badly as characters.
std::string Bytes(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values)
        s += static_cast<char>(v);
    return s;
}

// Fixed vectors: they pin the stored format of the settings file.
struct Vector {
    // Becomes the test's name suffix through the lambda at the end of the instantiation.
    const char* name;
    const char* key;
    std::string plain;
    std::string coded;
};

class IniCoderVectors : public testing::TestWithParam<Vector> {};

TEST_P(IniCoderVectors, EncodesAndDecodesExactly)
{
    const Vector& v = GetParam();
    IniCoder coder(v.key);
    EXPECT_EQ(coder.Encode(v.plain), v.coded);
    EXPECT_TRUE(coder.IsOk());
    EXPECT_EQ(coder.Decode(v.coded), v.plain);
    EXPECT_TRUE(coder.IsOk());
}

INSTANTIATE_TEST_SUITE_P(
    Fixed, IniCoderVectors,
    testing::Values(
        Vector{"Empty", "31740428", "", Bytes({0xb5, 0x9a, 0x98, 0x96, 0x10, 0x11, 0x60, 0x63, 0x3e})},
        Vector{"OneLetter", "31740428", "A", Bytes({0x85, 0x89, 0x82, 0x8e, 0xb6, 0x39, 0x58, 0x5c, 0x6e, 0x5d})},
        Vector{"SettingsLines", "31740428", "[ConnStart]\r\nAutoConn=True\r\n",
               Bytes({0x88, 0xb5, 0xb7, 0xb7, 0xb7, 0xa9, 0xa4, 0xcb, 0xbd, 0xbe, 0xb4, 0xa3, 0x9f, 0xb4,
                      0x92, 0xeb, 0xad, 0xb7, 0xba, 0xa1, 0xa1, 0xb7, 0xb7, 0xb2, 0x9e, 0x83, 0xa4, 0xb4,
                      0xbf, 0x83, 0xb4, 0xe9, 0x9b, 0x8e, 0x95, 0xac, 0x19, 0x1f, 0x21, 0x4f, 0x7b})},
        Vector{"KeyOne", "1", "abc", Bytes({0xa0, 0x81, 0x90, 0xa1, 0x90, 0x80, 0x94, 0xb6, 0x20, 0x20, 0x20, 0x22})},
        Vector{"LargestKeyZeroAndHighBytes", "78000000", Bytes({0x00, 0xc8, 0xff, 0x0a}),
               Bytes({0xfe, 0xe0, 0xb7, 0xcd, 0xae, 0x80, 0x86, 0xc4, 0x9b, 0x03, 0x6a, 0x58, 0x45, 0x4b})},
        Vector{"KeyZeroPassesThrough", "0", "plain\r\n", "plain\r\n"}),
    [](const testing::TestParamInfo<Vector>& row) { return row.param.name; });

// 1000 = 10 * 94 + 60 gives the digits 0, 0, 10, 60, each added to 32: "  *\\". 78074895 is 94^4 -
// 1, all digits 93, so every character is 125.
TEST(IniCoder, KeyTextIsBase94FromTheBlank)
{
    EXPECT_EQ(IniCoder::KeyText(1000), "  *\\");
    EXPECT_EQ(IniCoder::KeyText(0), "    ");
    EXPECT_EQ(IniCoder::KeyText(78074895), Bytes({125, 125, 125, 125}));
    // No range test: 94^4 makes the first character 126 and beyond wraps at 256.
    EXPECT_EQ(IniCoder::KeyText(78074896), Bytes({126, 32, 32, 32}));
}

TEST(IniCoder, KeyTextFirstCharacterWrapsToZeroInEveryRangeOf256)
{
    // c1 = n / 94^3 + 32 is a multiple of 256 for n / 94^3 = 224, 480 and 736;
    // checksums reach up to ten times the key, so keys from 39868033 reach the second.
    for (std::uint32_t block : {224u, 480u, 736u}) {
        // 830584 is 94^3, so first to last covers every n with the same first digit.
        const std::uint32_t first = block * 830584u;
        const std::uint32_t last = first + 830583u;
        EXPECT_EQ(IniCoder::KeyText(first)[0], '\0') << block;
        EXPECT_EQ(IniCoder::KeyText(last)[0], '\0') << block;
        EXPECT_NE(IniCoder::KeyText(first - 1)[0], '\0') << block;
        EXPECT_NE(IniCoder::KeyText(last + 1)[0], '\0') << block;
    }
}

TEST(IniCoder, ChecksumReducesBeforeEachDigitButNotAfterTheLast)
{
    IniCoder coder("7");
    // Digits "255": r = 2, then 2*10+5 = 25, then 25 -> 4 -> 45.
    EXPECT_EQ(coder.Checksum(Bytes({255}), 1), 45u);
    // Bytes 0 and 9 write the single digits "0" and "9".
    EXPECT_EQ(coder.Checksum(Bytes({0, 9}), 2), 9u);
    // With n = 0 no byte counts and the checksum is 0.
    EXPECT_EQ(coder.Checksum("abc", 0), 0u);
    // Only the first n bytes count.
    EXPECT_EQ(coder.Checksum(Bytes({255, 1}), 1), 45u);
}

TEST(IniCoder, ChecksumCanReachTenTimesTheKey)
{
    IniCoder coder("10");
    // "99": r = 9, then 99 stays unreduced.
    EXPECT_EQ(coder.Checksum(Bytes({99}), 1), 99u);
}

TEST(IniCoder, ChainXorAndUnchainXorAreInverse)
{
    IniCoder coder("258");  // Key mod 256 = 2
    std::string buffer = Bytes({1, 2, 3, 0, 255});
    // The expected bytes show each byte XORed with the input byte before it, and the first with
    // the key mod 256, here 2.
    coder.ChainXor(buffer);
    EXPECT_EQ(buffer, Bytes({1 ^ 2, 2 ^ 1, 3 ^ 2, 0 ^ 3, 255 ^ 0}));
    coder.UnchainXor(buffer);
    EXPECT_EQ(buffer, Bytes({1, 2, 3, 0, 255}));
}

TEST(IniCoder, XorKeyTextOverlapsItsWindows)
{
    IniCoder coder("1000");  // KeyText "  *\\"
    std::string buffer(6, '\0');
    coder.XorKeyText(buffer);
    const unsigned a = ' ', b = ' ', c = '*', d = '\\';
    // Byte j takes k[0] while j <= n - 4, k[1] for 1 <= j <= n - 3, k[2] for 2 <= j <= n - 2, k[3] from j = 3.
    EXPECT_EQ(buffer, Bytes({a, a ^ b, a ^ b ^ c, b ^ c ^ d, c ^ d, d}));
    // Applying the key-text XOR a second time restores the zeros, so the same call decodes.
    coder.XorKeyText(buffer);
    EXPECT_EQ(buffer, std::string(6, '\0'));
}

TEST(IniCoder, Pack7OfOneFullGroup)
{
    // A full group of seven bytes packs into eight.
    EXPECT_EQ(IniCoder::Pack7(Bytes({1, 2, 3, 4, 5, 6, 7})), Bytes({128, 129, 129, 130, 130, 131, 131, 213}));
    EXPECT_EQ(IniCoder::Unpack7(Bytes({128, 129, 129, 130, 130, 131, 131, 213})), Bytes({1, 2, 3, 4, 5, 6, 7}));
}

TEST(IniCoder, Pack7OfAShortLastGroup)
{
    // Two bytes: group byte 1, then bit 1 of 3, then bit 0 of 2 -> binary 110.
    EXPECT_EQ(IniCoder::Pack7(Bytes({3, 2})), Bytes({129, 129, 6}));
    EXPECT_EQ(IniCoder::Unpack7(Bytes({129, 129, 6})), Bytes({3, 2}));
}

TEST(IniCoder, Pack7RoundTripsAroundTheGroupBoundaries)
{
    for (std::size_t n = 0; n <= 23; ++n) {
        std::string buffer;
        for (std::size_t i = 0; i < n; ++i)
            buffer += static_cast<char>(i * 37 + 255);
        const std::string packed = IniCoder::Pack7(buffer);
        // One extra byte per started group of seven: n = 8 gives 8 + 1 + 1 = 10.
        EXPECT_EQ(packed.size(), n + n / 7 + (n % 7 != 0 ? 1 : 0)) << n;
        EXPECT_EQ(IniCoder::Unpack7(packed), buffer) << n;
    }
}

TEST(IniCoder, SetKeyBounds)
{
    struct Case {
        const char* text;
        bool accepted;
        std::int32_t key;
    };
    // Leading digits are parsed and trailing text is ignored; a rejected text leaves key 0 rather
    // than the 5 the coder started with, and 78000000 is the largest key accepted.
    const Case cases[] = {
        {"78000000", true, 78000000},
        {"78000001", false, 0},
        {"-5", false, 0},
        {"123abc", true, 123},
        {"abc", true, 0},
        {"  +42", true, 42},
        {"0", true, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        IniCoder coder("5");
        EXPECT_EQ(coder.SetKey(c.text), c.accepted) << c.text;
        EXPECT_EQ(coder.GetKey(), c.key) << c.text;
    }
}

TEST(IniCoder, KeyZeroPassesBothWaysAndIsOk)
{
    // Text without digits gives key 0, the pass-through key.
    IniCoder coder("not a number");
    EXPECT_EQ(coder.GetKey(), 0);
    EXPECT_EQ(coder.Decode("abc"), "abc");
    EXPECT_TRUE(coder.IsOk());
    EXPECT_EQ(coder.Encode(Bytes({0, 200})), Bytes({0, 200}));
    EXPECT_TRUE(coder.IsOk());
}

TEST(IniCoder, IsOkIsFalseBeforeTheFirstOperation)
{
    IniCoder coder(kSettingsKey);
    // IsOk stays false until an Encode or Decode has run.
    EXPECT_FALSE(coder.IsOk());
}

TEST(IniCoder, EmptyTextCodesToNineBytes)
{
    IniCoder coder(kSettingsKey);
    const std::string coded = coder.Encode("");
    // Nine bytes: the four extra bytes pack into 5, followed by the 4 check bytes.
    EXPECT_EQ(coded.size(), 9u);
    EXPECT_EQ(coder.Decode(coded), "");
    EXPECT_TRUE(coder.IsOk());
}

TEST(IniCoder, AnyEightBytesFailToDecode)
{
    IniCoder coder(kSettingsKey);
    const std::string coded = coder.Encode("");
    // Eight bytes are below the shortest coded form, whatever their content.
    EXPECT_EQ(coder.Decode(coded.substr(0, 8)), "");
    EXPECT_FALSE(coder.IsOk());
    EXPECT_EQ(coder.Decode(std::string(8, '\0')), "");
    EXPECT_FALSE(coder.IsOk());
}

TEST(IniCoder, EveryChangedByteMakesDecodeFail)
{
    IniCoder coder(kSettingsKey);
    const std::string coded = coder.Encode("[System]\r\nServerCount=1\r\n");
    for (std::size_t i = 0; i < coded.size(); ++i) {
        std::string altered = coded;
        // Flips the lowest bit of one position at a time, so every byte, check bytes included, has
        // to take part in the check.
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_EQ(coder.Decode(altered), "") << "byte " << i;
        EXPECT_FALSE(coder.IsOk()) << "byte " << i;
    }
}

TEST(IniCoder, DecodeOfPlainTextFails)
{
    IniCoder coder(kSettingsKey);
    EXPECT_EQ(coder.Decode("[ConnStart]\r\nAutoConn=True\r\n"), "");
    EXPECT_FALSE(coder.IsOk());
}

TEST(IniCoder, LengthsAroundTheGroupsRoundTrip)
{
    IniCoder coder(kSettingsKey);
    for (std::size_t n : {1u, 2u, 3u, 4u, 9u, 10u, 11u, 12u, 17u, 18u, 100u}) {
        std::string plain;
        for (std::size_t i = 0; i < n; ++i)
            plain += static_cast<char>((i * 97 + 13) % 256);
        const std::string coded = coder.Encode(plain);
        // For n = 10: 14 bytes, plus (14 + 6) / 7 = 2 group bytes, makes 16 packed bytes and 20 in
        // all.
        const std::size_t packed = (n + 4) + (n + 4 + 6) / 7;
        EXPECT_EQ(coded.size(), packed + 4) << n;
        EXPECT_EQ(coder.Decode(coded), plain) << n;
        EXPECT_TRUE(coder.IsOk()) << n;
    }
}

TEST(IniCoder, ZeroBytesAndBytesAbove127RoundTrip)
{
    IniCoder coder(kSettingsKey);
    const std::string plain = Bytes({0, 0, 128, 255, 0, 233, 0x0d, 0x0a, 0});
    EXPECT_EQ(coder.Decode(coder.Encode(plain)), plain);
    EXPECT_TRUE(coder.IsOk());
}

TEST(IniCoder, PackedPartHasTheTopBitSetExceptTheLastGroupByte)
{
    IniCoder coder(kSettingsKey);
    const std::string coded = coder.Encode("Server=127.0.0.1\r\n");
    // The last four bytes are check bytes, and the loop also leaves out the final packed byte.
    const std::size_t packed = coded.size() - 4;
    for (std::size_t i = 0; i + 1 < packed; ++i)
        EXPECT_GE(static_cast<unsigned char>(coded[i]), 128u) << i;
}

// Finds, by counting up a suffix, a text whose coded form ends with a check
// text whose first byte is zero. About one text in four hundred does.
std::string CodedWithZeroCheckByte(IniCoder& coder, std::string& plain)
{
    // The search is bounded; an empty result makes the ASSERT in the caller fail.
    for (int i = 0; i < 100000; ++i) {
        plain = "Value=" + std::to_string(i) + "\r\n";
        std::string coded = coder.Encode(plain);
        // Position size - 4 holds the first check byte.
        if (coded[coded.size() - 4] == '\0')
            return coded;
    }
    return {};
}

TEST(IniCoder, ZeroFirstCheckByteRoundTripsAndAcceptsAnyThreeBytesAfterIt)
{
    IniCoder coder(kSettingsKey);
    std::string plain;
    const std::string coded = CodedWithZeroCheckByte(coder, plain);
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(coder.Decode(coded), plain);
    EXPECT_TRUE(coder.IsOk());
    std::string altered = coded;
    // Changing a byte after the zero still decodes, since the check comparison stops at the zero.
    altered[altered.size() - 2] = 'x';
    EXPECT_EQ(coder.Decode(altered), plain);
    EXPECT_TRUE(coder.IsOk());
    // Changing the zero itself makes the check fail.
    altered[altered.size() - 4] = ' ';
    EXPECT_EQ(coder.Decode(altered), "");
    EXPECT_FALSE(coder.IsOk());
}

TEST(IniCoder, InnerCheckWithZeroFirstByteRoundTrips)
{
    IniCoder coder(kSettingsKey);
    int found = 0;
    // The digits must vary early in the text, or the checksums stay in a narrow band.
    for (int i = 0; i < 100000 && found < 3; ++i) {
        const std::string plain = std::to_string(i) + "=" + std::to_string(i * 7919 % 100003);
        // Picks texts whose own checksum gives a key text starting with zero, so the check on the
        // inner bytes meets the zero case.
        if (IniCoder::KeyText(coder.Checksum(plain, plain.size()))[0] != '\0')
            continue;
        ++found;
        EXPECT_EQ(coder.Decode(coder.Encode(plain)), plain) << plain;
        EXPECT_TRUE(coder.IsOk()) << plain;
    }
    // Exactly three such texts must turn up within the search, or the zero case went untested.
    EXPECT_EQ(found, 3);
}

TEST(IniCoder, SameKeyTextStopsWhereBothHoldZero)
{
    EXPECT_TRUE(IniCoder::SameKeyText("abcd", "abcd"));
    EXPECT_FALSE(IniCoder::SameKeyText("abcd", "abce"));
    // Comparison ends where both sides hold zero; a zero on only one side counts as a difference.
    EXPECT_TRUE(IniCoder::SameKeyText("\0bcd", "\0xyz"));
    EXPECT_TRUE(IniCoder::SameKeyText("a\0cd", "a\0yz"));
    EXPECT_FALSE(IniCoder::SameKeyText("\0bcd", "abcd"));
}

TEST(IniCoder, HighKeysRoundTripWhereChecksumsWrapTheSecondRange)
{
    // Keys from 39868033 let checksums reach 480 * 94^3, where the check
    // text's first character wraps to zero again.
    IniCoder coder("78000000");
    int wrapped = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string plain = "Line " + std::to_string(i);
        const std::string coded = coder.Encode(plain);
        if (coded[coded.size() - 4] == '\0')
            ++wrapped;
        // ASSERT stops at the first failing line instead of reporting thousands of them.
        ASSERT_EQ(coder.Decode(coded), plain) << plain;
    }
    // At least one wrapped check byte must occur, or the run did not reach the case it is meant
    // for.
    EXPECT_GT(wrapped, 0);
}

// Arbitrary bytes of every length up to a few groups, including the lengths
// whose last packed group holds no data byte: Decode must fail cleanly.
TEST(IniCoder, ArbitraryBytesDecodeToEmptyOrToTheirPlainText)
{
    IniCoder coder(kSettingsKey);
    // A fixed seed gives the same sequence on every run, so a failing length can be reproduced.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state through the cast to char.
        return static_cast<char>(state >> 16);
    };
    for (std::size_t length = 0; length < 40; ++length) {
        for (int round = 0; round < 200; ++round) {
            std::string bytes;
            for (std::size_t i = 0; i < length; ++i)
                bytes += next();
            const std::string plain = coder.Decode(bytes);
            // Bytes that Decode accepts must encode back to the same length.
            if (coder.IsOk())
                EXPECT_EQ(coder.Encode(plain).size(), bytes.size());
            else
                EXPECT_EQ(plain, "");
        }
    }
}

}  // namespace
