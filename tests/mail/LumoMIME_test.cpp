/*
 * Tests the streaming Base64 encoder and decoder, the one-shot Base64 helpers, the
 * quoted-printable and Q-encoding decoders, and the MIME type table. The stream tests feed input
 * in varied chunk sizes through ExactCopy buffers and compare the result with a single write or a
 * one-shot call, so state carried between writes is exercised at every split point. Random texts
 * drawn from small alphabets full of escapes, padding and line ends are compared with
 * ReferenceQuotedPrintable, or with unchunked decoding for Base64.
 */
#include "mail/LumoMIME.h"

#include "TempDir.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>

namespace {

// Builds a reproducible pseudo-random byte string: the same seed always gives the same bytes, so a
// failure repeats. Each byte is the low 8 bits of one engine output.
std::string RandomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 engine(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(engine() & 0xFF);
    return bytes;
}

// A heap copy of exactly the text's size, so that the sanitizer build sees any
// read past its end.
class ExactCopy {
public:
    // new char[n] allocates exactly n bytes with no terminator. For an empty text this is a
    // zero-length array, and its View is empty.
    explicit ExactCopy(std::string_view text) : bytes_(new char[text.size()]), size_(text.size())
    {
        std::copy(text.begin(), text.end(), bytes_.get());
    }
    std::string_view View() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// Writes the text through a stream in chunks of the given sizes, cycling.
std::string EncodeInChunks(const std::string& bytes, const std::vector<std::size_t>& chunks)
{
    platform::StringSink sink;
    {
        // The stream lives in its own block so that it is destroyed before Take, and anything it
        // writes when destroyed is already in the sink.
        TBase64EncodingStream stream(sink);
        std::size_t at = 0;
        for (std::size_t i = 0; at < bytes.size(); ++i) {
            // Chunk sizes cycle and the last write is cut to what remains. With {1, 2, 5} and 10
            // bytes, the writes are 1, 2, 5 and 2 bytes.
            const std::size_t n = std::min(chunks[i % chunks.size()], bytes.size() - at);
            // Each piece is a fresh exact-size heap copy, so a read past its end by the stream
            // shows up at once.
            stream.Write(ExactCopy(std::string_view(bytes).substr(at, n)).View());
            at += n;
        }
    }
    return sink.Take();
}

// Reads the sink while the decoder is still alive. This relies on each complete four-character
// group being written as soon as it arrives, and an incomplete tail is dropped in any case.
std::string DecodeInChunks(const std::string& text, const std::vector<std::size_t>& chunks)
{
    platform::StringSink sink;
    TBase64DecodingStream stream(sink);
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
        const std::size_t n = std::min(chunks[i % chunks.size()], text.size() - at);
        stream.Write(ExactCopy(std::string_view(text).substr(at, n)).View());
        at += n;
    }
    return sink.Take();
}

struct Vector {
    const char* plain;
    const char* coded;
};

TEST(Base64, KnownVectorsBothWays)
{
    // Lengths 0 to 6 cover every remainder modulo 3: one leftover byte gives two "=" signs, two
    // leftover bytes give one, and none give none.
    const Vector vectors[] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (const Vector& v : vectors) {
        EXPECT_EQ(mail::Base64Encode(v.plain), v.coded) << v.plain;
        EXPECT_EQ(mail::Base64Decode(v.coded), v.plain) << v.coded;
    }
}

// Encoding must not depend on how the input is split. Single-byte writes and an irregular cycle of
// sizes must both match one write of all 1000 bytes.
TEST(Base64Encoding, ManySmallWritesEqualOneWrite)
{
    const std::string bytes = RandomBytes(1000, 1);
    const std::string whole = EncodeInChunks(bytes, {bytes.size()});
    EXPECT_EQ(EncodeInChunks(bytes, {1}), whole);
    EXPECT_EQ(EncodeInChunks(bytes, {1, 2, 5, 7, 57, 100}), whole);
    // Three one-byte writes still form the single group "abc", which encodes to YWJj.
    EXPECT_EQ(EncodeInChunks("abc", {1}), "YWJj");
}

// 57 bytes are 19 groups of three, which give 76 characters, exactly one full line, plus CR LF for
// 78 in all.
TEST(Base64Encoding, LinesAreSeventySixCharactersEndedByCrLf)
{
    const std::string bytes = RandomBytes(57, 2);
    const std::string one = mail::Base64Encode(bytes);
    ASSERT_EQ(one.size(), 78u);
    EXPECT_EQ(one.substr(76), "\r\n");
    EXPECT_EQ(one.substr(0, 76).find_first_of("\r\n="), std::string::npos);

    // One more byte starts a second line. The first 78 characters stay the same, and the lone "x"
    // becomes eA== with no line end after it.
    const std::string two = mail::Base64Encode(bytes + "x");
    EXPECT_EQ(two.substr(0, 78), one);
    EXPECT_EQ(two.substr(78), "eA==");

    const std::string many = EncodeInChunks(RandomBytes(1000, 3), {13});
    std::size_t lineStart = 0;
    // Walks every CR LF and checks that each line before it has exactly 76 characters. The text
    // after the last CR LF is shorter and has no line end.
    for (std::size_t crlf = many.find("\r\n"); crlf != std::string::npos; crlf = many.find("\r\n", lineStart)) {
        EXPECT_EQ(crlf - lineStart, 76u);
        lineStart = crlf + 2;
    }
    EXPECT_LT(many.size() - lineStart, 76u);
}

// Writing nothing returns 0, and nothing reaches the sink: no padding and no line end.
TEST(Base64Encoding, EmptyInputGivesNoTextAtAll)
{
    platform::StringSink sink;
    {
        TBase64EncodingStream stream(sink);
        EXPECT_EQ(stream.Write(""), 0);
    }
    EXPECT_EQ(sink.Text(), "");
}

// Write returns the characters emitted by that call. "ab" is held as an incomplete group, giving
// 0. "cdefg" then completes "abc" and "def" for 8 characters, while "g" waits. Seek only answers
// queries that name the current position 8, and any real move throws.
TEST(Base64Encoding, WriteCountsCharactersAndSeekOnlyAnswersQueries)
{
    platform::StringSink sink;
    TBase64EncodingStream stream(sink);
    EXPECT_EQ(stream.Write("ab"), 0);
    EXPECT_EQ(stream.Write("cdefg"), 8);
    EXPECT_EQ(stream.Seek(0, platform::SeekOrigin::Current), 8);
    EXPECT_EQ(stream.Seek(0, platform::SeekOrigin::End), 8);
    EXPECT_EQ(stream.Seek(8, platform::SeekOrigin::Beginning), 8);
    EXPECT_THROW(stream.Seek(0, platform::SeekOrigin::Beginning), platform::StreamError);
    EXPECT_THROW(stream.Seek(1, platform::SeekOrigin::Current), platform::StreamError);
    char buffer[4];
    try {
        stream.Read(buffer, sizeof buffer);
        FAIL() << "Read must fail";
    } catch (const platform::StreamError& e) {
        EXPECT_EQ(e.Message(), "Invalid stream operation");
    }
    // Finish emits the held "g" with its padding, and any Write after Finish throws.
    stream.Finish();
    EXPECT_EQ(sink.Text(), "YWJjZGVmZw==");
    EXPECT_THROW(stream.Write("x"), platform::StreamError);
}

// The decoder offers no position at all: even a zero Seek from Current throws.
TEST(Base64Decoding, SeekAndReadAlwaysFail)
{
    platform::StringSink sink;
    TBase64DecodingStream stream(sink);
    char buffer[4];
    EXPECT_THROW(stream.Seek(0, platform::SeekOrigin::Current), platform::StreamError);
    EXPECT_THROW(stream.Read(buffer, sizeof buffer), platform::StreamError);
}

// A sink that throws on every write, so the tests can check that the streams pass the target's
// error on to the caller.
class FailingSink : public platform::ByteSink {
public:
    void Write(std::string_view) override { throw platform::StreamError("disk full"); }
};

// "abc" and "YWJj" are each one complete group, so both streams write to the sink inside Write,
// and the throw surfaces from that call.
TEST(Base64Streams, AnErrorOfTheTargetReachesTheCaller)
{
    FailingSink sink;
    TBase64EncodingStream encoder(sink);
    EXPECT_THROW(encoder.Write("abc"), platform::StreamError);
    TBase64DecodingStream decoder(sink);
    EXPECT_THROW(decoder.Write("YWJj"), platform::StreamError);
}

// Base64Encode gives 76-character lines. The chunk cycle {3, 5, 77, 2} then cuts both groups and
// line ends at shifting positions.
TEST(Base64Decoding, LinesOfAnyLengthAcrossWritesGiveTheSameBytes)
{
    const std::string bytes = RandomBytes(700, 4);
    const std::string text = mail::Base64Encode(bytes);
    EXPECT_EQ(mail::Base64Decode(text), bytes);
    EXPECT_EQ(DecodeInChunks(text, {1}), bytes);
    EXPECT_EQ(DecodeInChunks(text, {3, 5, 77, 2}), bytes);
}

// Inserts each line-end form at every position of the text, mid-group and at both ends included.
// The 60 bytes encode to 82 characters, so 83 positions are each tried with 4 forms.
TEST(Base64Decoding, SkipsLineEndsAnywhereEvenInsideAGroup)
{
    const std::string bytes = RandomBytes(60, 5);
    const std::string text = mail::Base64Encode(bytes);
    for (std::size_t at = 0; at <= text.size(); ++at) {
        for (const char* lineEnd : {"\r\n", "\n", "\r", "\r\n\r\n"}) {
            std::string broken = text;
            broken.insert(at, lineEnd);
            ASSERT_EQ(DecodeInChunks(broken, {7}), bytes) << at;
        }
    }
}

TEST(Base64Decoding, PaddingAndStrayCharacters)
{
    struct Case {
        const char* text;
        const char* bytes;
    };
    const Case cases[] = {
        {"Zg==Zm8=", "ffo"},    // padding does not end the decoding
        {"Zm9vY", "foo"},       // an incomplete last group is dropped
        {"Zm 9v\t", "foo"},     // blanks and tabs are skipped like line ends
        {"Zm9v*Yg==", "foob"},  // so is any other byte outside the alphabet
        {"====", ""},           // a group that starts with padding gives nothing
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail::Base64Decode(c.text), c.bytes) << c.text;
}

// "Zm9" is short of a group and gives 0. "vYmFyZg" completes "Zm9v" and "YmFy" for six bytes and
// leaves "Zg". "==" completes "Zg==" for one byte.
TEST(Base64Decoding, WriteReturnsTheBytesOfThisCall)
{
    platform::StringSink sink;
    TBase64DecodingStream stream(sink);
    EXPECT_EQ(stream.Write("Zm9"), 0);
    EXPECT_EQ(stream.Write("vYmFyZg"), 6);
    EXPECT_EQ(stream.Write("=="), 1);
    EXPECT_EQ(sink.Text(), "foobarf");
}

// Prefixes of 0, 17, 34 and so on up to 255 bytes, drawn from all byte values, must each survive a
// round trip. Then 100000 random bytes encoded in 1024-byte writes must decode back whole.
TEST(Base64, EveryByteValueRoundTripsAtEveryLength)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    for (std::size_t n = 0; n <= all.size(); n += 17)
        EXPECT_EQ(mail::Base64Decode(mail::Base64Encode(all.substr(0, n))), all.substr(0, n));
    const std::string big = RandomBytes(100000, 6);
    EXPECT_EQ(mail::Base64Decode(EncodeInChunks(big, {1024})), big);
}

// The name becomes the suffix of the test name, so it may hold only letters, digits and
// underscores.
struct QpCase {
    const char* name;
    std::string text;
    std::string decoded;
};

class QuotedPrintable : public testing::TestWithParam<QpCase> {};

// ExactCopy lets a read past the end show up, which matters for cases cut mid-escape such as
// "abc=4".
TEST_P(QuotedPrintable, Decodes)
{
    EXPECT_EQ(lumo_QuotedPrintableDecode(ExactCopy(GetParam().text).View()), GetParam().decoded);
}

// The cases set the rules. A broken escape gives "@" in place of its three characters. An escape
// or "=" cut short by the end is dropped. "=" before LF or CR LF joins the lines. Underscore stays
// itself in this decoder, and encoded CR and LF come out as single bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, QuotedPrintable,
    testing::Values(QpCase{"Plain", "abc", "abc"}, QpCase{"Empty", "", ""},
                    QpCase{"UpperEscape", "a=3Db=C3=A9", "a=b\xC3\xA9"}, QpCase{"LowerEscape", "=c3=a9", "\xC3\xA9"},
                    QpCase{"SoftBreakCrLf", "long=\r\nline", "longline"},
                    QpCase{"SoftBreakLfOnlyKeepsNextLine", "long=\nline", "longline"},
                    QpCase{"SoftBreakAtEnd", "end=\r\n", "end"}, QpCase{"LoneCrAtEnd", "end=\r", "end"},
                    QpCase{"InvalidEscape", "a=G1b", "a@b"}, QpCase{"HalfInvalidEscape", "=4x", "@"},
                    QpCase{"EscapeCutByEnd", "abc=4", "abc"}, QpCase{"EqualsAtEnd", "abc=", "abc"},
                    QpCase{"UnderscoreIsItself", "id_1__x", "id_1__x"},
                    QpCase{"EncodedLineFeedIsOneByte", "a=0Ab=0D=0Ac", "a\nb\r\nc"},
                    QpCase{"ZeroByteIsData", std::string("a\0b", 3), std::string("a\0b", 3)},
                    QpCase{"HardLineEndsStay", "a\r\nb", "a\r\nb"}),
    [](const testing::TestParamInfo<QpCase>& param) { return param.param.name; });

// The rules one character at a time, to check the word-at-a-time decoder
// against on texts where escapes fall at every position of a word.
std::string ReferenceQuotedPrintable(const std::string& text, bool underscoreIsBlank)
{
    // Maps a hex digit in either case to 0 to 15, and anything else to -1.
    const auto hex = [](char c) {
        const std::string digits = "0123456789ABCDEF";
        const std::size_t at = digits.find(static_cast<char>(std::toupper(c)));
        return at == std::string::npos ? -1 : static_cast<int>(at);
    };
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // Only the Q-encoding variant turns an underscore into a blank.
        if (text[i] == '_' && underscoreIsBlank) {
            out += ' ';
            ++i;
        } else if (text[i] != '=') {
            out += text[i++];
        } else if (i + 1 < text.size() && text[i + 1] == '\r') {
            i += (i + 2 < text.size() && text[i + 2] == '\n') ? 3u : 2u;
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            i += 2;
        } else if (i + 2 < text.size()) {
            const int high = hex(text[i + 1]), low = hex(text[i + 2]);
            // "=3D" gives 3 * 16 + 13 = 61, which is "=", while "=G1" gives "@".
            out += (high < 0 || low < 0) ? '@' : static_cast<char>(high * 16 + low);
            i += 3;
        } else {
            break;
        }
    }
    return out;
}

// Runs 3000 random texts of 0 to 39 characters from an alphabet of escape material and checks each
// one against the reference, both as quoted-printable and as Q encoding.
TEST(QuotedPrintableRandom, AgreesWithTheRulesCharacterByCharacter)
{
    std::mt19937 engine(11);
    const std::string alphabet = "ab=_\r\n3DfG ";
    for (int round = 0; round < 3000; ++round) {
        std::string text(engine() % 40, ' ');
        for (char& c : text)
            c = alphabet[engine() % alphabet.size()];
        ASSERT_EQ(lumo_QuotedPrintableDecode(ExactCopy(text).View()), ReferenceQuotedPrintable(text, false)) << text;
        ASSERT_EQ(mail::QEncodingDecode(ExactCopy(text).View()), ReferenceQuotedPrintable(text, true)) << text;
    }
}

// Random strings mixing alphabet characters, padding, line ends, blanks and a stray "*" must
// decode to the same bytes written one at a time, written in 5-and-3 cycles, or decoded in one
// call.
TEST(Base64Random, ChunkingNeverChangesTheDecodedBytes)
{
    std::mt19937 engine(12);
    const std::string alphabet = "QUJDz09+/=\r\n *";
    for (int round = 0; round < 2000; ++round) {
        std::string text(engine() % 60, ' ');
        for (char& c : text)
            c = alphabet[engine() % alphabet.size()];
        ASSERT_EQ(DecodeInChunks(text, {1}), mail::Base64Decode(text)) << text;
        ASSERT_EQ(DecodeInChunks(text, {5, 3}), mail::Base64Decode(text)) << text;
    }
}

// In the file, a type is followed by one or more extensions separated by blanks or tabs, and "#"
// starts a comment. Lookup ignores directories and the case of the extension. A file entry
// overrides the built-in "pdf" entry, while extensions the file does not list, such as JPG, still
// fall through to the built-in table.
TEST(MimeTypes, FileEntriesComeFirstThenTheBuiltInTable)
{
    testsupport::TempDir dir;
    const auto path = dir.Write("mime.types",
                                "# comment line\n"
                                "application/x-test\ttst  foo # trailing comment\n"
                                "text/x-own-pdf pdf\n"
                                "\n"
                                "application/x-empty\n");
    const mail::MimeTypeTable table(path.string());
    EXPECT_EQ(table.Lookup("report.TST"), "application/x-test");
    EXPECT_EQ(table.Lookup("dir/a.foo"), "application/x-test");
    EXPECT_EQ(table.Lookup("a.pdf"), "text/x-own-pdf");
    EXPECT_EQ(table.Lookup("photo.JPG"), "image/jpeg");
}

// A missing types file is no error, and only the built-in table answers. No extension, an empty
// extension, a name that starts with a dot, or a dot found only in a directory part all give
// application/octet-stream.
TEST(MimeTypes, UnknownOrMissingExtensionGivesOctetStream)
{
    testsupport::TempDir dir;
    const mail::MimeTypeTable table((dir / "missing.types").string());
    EXPECT_EQ(table.Lookup("a.pdf"), "application/pdf");
    for (const char* name : {"README", "a.unknownext", "a.", ".profile", "dir.d/file", ""})
        EXPECT_EQ(table.Lookup(name), "application/octet-stream") << name;
    // The free function follows the same rules, including case-insensitive ".PDF" behind a path.
    EXPECT_EQ(lumo_GetMIMEType("noext"), "application/octet-stream");
    EXPECT_EQ(lumo_GetMIMEType("x.no-such-extension"), "application/octet-stream");
    EXPECT_EQ(lumo_GetMIMEType("/srv/where/a.PDF"), "application/pdf");
}

}  // namespace
