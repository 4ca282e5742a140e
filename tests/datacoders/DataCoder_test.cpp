/*
 * Tests DataCoder: fixed vectors pin its stored form byte for byte, keys are read from text like
 * atol, and a failed decode returns an empty string with IsOk false. Further tests round-trip
 * every byte value under several keys, check the coded length and the absence of zero bytes, and
 * feed random bytes to Decode.
 */
#include "datacoders/DataCoder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // Reads two hex digits per byte. A trailing odd digit is ignored because i + 1 must stay below
    // the size.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct StoredForm {
    std::string plain;
    const char* key;
    const char* codedHex;
};

class DataCoderStoredForm : public testing::TestWithParam<StoredForm> {};

// Coded data files and identifiers already exist, so the stored form is
// pinned byte for byte.
TEST_P(DataCoderStoredForm, EncodesAndDecodesExactly)
{
    const StoredForm& form = GetParam();
    DataCoder coder(form.key);
    EXPECT_EQ(coder.Encode(form.plain), FromHex(form.codedHex));
    EXPECT_TRUE(coder.IsOk());
    EXPECT_EQ(coder.Decode(FromHex(form.codedHex)), form.plain);
    EXPECT_TRUE(coder.IsOk());
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, DataCoderStoredForm,
    testing::Values(StoredForm{"", "12345", "9c80808018"}, StoredForm{"A", "12345", "bc80a0808024"},
                    StoredForm{"Hello, World", "31740428", "a296848081a186b6bb9c8e8f84b8a9d1f5de05"},
                    StoredForm{std::string("\0\xff\x80"
                                           "abc",
                                           6),
                               "7", "83ffbff08180acfe9d80800c"},
                    StoredForm{"ID-2026/77", "1", "a486b48f818182b88c8c8099828080c4"}));

TEST(DataCoder, KeyZeroPassesTextsUnchanged)
{
    // Each of these texts reads as key 0; for "  0x12", reading stops at the x after the 0. Key 0
    // passes text through unchanged in both directions and still reports success.
    for (const char* key : {"", "0", "abc", "  0x12"}) {
        DataCoder coder(key);
        EXPECT_EQ(coder.GetKey(), 0) << key;
        EXPECT_EQ(coder.Encode("plain \x01 text"), "plain \x01 text");
        EXPECT_TRUE(coder.IsOk());
        EXPECT_EQ(coder.Decode("x"), "x");
        EXPECT_TRUE(coder.IsOk());
    }
}

TEST(DataCoder, SetKeyReadsLikeAtol)
{
    const std::pair<const char*, std::int32_t> keys[] = {{"123abc", 123},
                                                         {"  -42", -42},
                                                         {"+7", 7},
                                                         {"", 0},
                                                         {"99999999999", 2147483647},
                                                         {"-99999999999", -2147483647 - 1}};
    for (const auto& [text, key] : keys) {
        DataCoder coder("1");
        EXPECT_TRUE(coder.SetKey(text));
        EXPECT_EQ(coder.GetKey(), key) << text;
    }
}

TEST(DataCoder, FailuresGiveEmptyTextAndNotOk)
{
    DataCoder coder("12345");
    const std::string coded = coder.Encode("identifier 42");
    ASSERT_TRUE(coder.IsOk());

    // An empty text codes to 5 bytes (see the first vector), so 4 bytes cannot be valid.
    EXPECT_EQ(coder.Decode(coded.substr(0, 4)), "");  // shorter than an empty text coded
    EXPECT_FALSE(coder.IsOk());
    EXPECT_EQ(coder.Decode(""), "");
    EXPECT_FALSE(coder.IsOk());

    // Flipping the lowest bit of any one byte must make the whole decode fail.
    for (std::size_t i = 0; i < coded.size(); ++i) {
        std::string damaged = coded;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        EXPECT_EQ(coder.Decode(damaged), "") << i;
        EXPECT_FALSE(coder.IsOk()) << i;
    }
    DataCoder wrongKey("12346");
    EXPECT_EQ(wrongKey.Decode(coded), "");
    EXPECT_FALSE(wrongKey.IsOk());
}

TEST(DataCoder, RoundTripsAnyBytesWithoutZeroBytesInTheStoredForm)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    for (const char* key : {"1", "255", "12345", "2147483647", "-1", "-12345", "-2147483648"}) {
        DataCoder coder(key);
        for (std::size_t n : {0u, 1u, 2u, 3u, 6u, 7u, 10u, 11u, 256u}) {
            // Takes the last n bytes of all, so every length ends with 0xFF and n = 256 covers
            // each byte value.
            const std::string plain = all.substr(256 - n);
            const std::string coded = coder.Encode(plain);
            // The coded length is n + 4 bytes plus one more for each started group of seven. For n
            // = 1 this gives 5 + 1 = 6, the length of the "A" vector; for n = 256 it gives 260 +
            // 38 = 298.
            EXPECT_EQ(coded.size(), (n + 4) + (n + 4 + 6) / 7) << key << " " << n;
            EXPECT_EQ(coded.find('\0'), std::string::npos) << key << " " << n;
            EXPECT_EQ(coder.Decode(coded), plain) << key << " " << n;
            EXPECT_TRUE(coder.IsOk());
        }
    }
}

TEST(DataCoder, RandomBytesDecodeSafely)
{
    std::mt19937 engine(31);
    DataCoder coder("12345");
    for (int round = 0; round < 5000; ++round) {
        std::string coded(engine() % 30, '\0');
        for (char& c : coded)
            c = static_cast<char>(engine() & 0xFF);
        const std::string plain = coder.Decode(coded);
        // Random input may happen to decode, but whenever IsOk is false the result must be empty.
        EXPECT_TRUE(coder.IsOk() || plain.empty());
    }
}

}  // namespace
