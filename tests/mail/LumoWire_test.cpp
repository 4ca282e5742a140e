/*
 * Tests mail::wire. LineBuffer takes bytes in arbitrary pieces and hands out CRLF-terminated
 * lines, counted byte runs or whole dot-terminated texts. The EveryChunking suite reruns every
 * reading case with pieces of 1, 2, 3, 5, 7 and 64 bytes, and with the whole input at once (0).
 * Each split, including one between CR and LF, must give the same result. The remaining tests
 * cover the stateless parsers: POP3 status, SMTP reply lines, IMAP literal sizes, bounded numbers,
 * word picking and capability lists for POP3, IMAP and SMTP.
 */
#include "mail/LumoWire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace mail::wire;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The lines of bytes that arrive in pieces of the given size (0: at once),
// taken out after every piece as a client does; what is left over is the
// last entry when not empty.
std::vector<std::string> LinesOf(const std::string& bytes, std::size_t chunk)
{
    LineBuffer buffer;
    std::vector<std::string> lines;
    // Chunk 0 uses the whole input as one piece. An empty input skips the loop and gives no lines.
    const std::size_t step = chunk == 0 ? bytes.size() : chunk;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        buffer.Append(std::string_view(bytes).substr(at, step));
        // Every complete line is drained after each piece, so none waits for a later Append.
        while (std::optional<std::string> line = buffer.TakeLine())
            lines.push_back(*line);
    }
    if (buffer.Pending() != 0)
        lines.push_back("rest:" + buffer.TakeBytes(buffer.Pending()));
    return lines;
}

class EveryChunking : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryChunking, LinesEndAtCrLfOnly)
{
    // Only CRLF ends a line. A lone LF or CR stays in the text, "\r\r\n" gives a line ending in
    // CR, and a final CR without LF stays pending.
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"+OK ready\r\n", {"+OK ready"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"bare\nLF and bare\rCR\r\n", {"bare\nLF and bare\rCR"}},
        {"ends\r\r\n", {"ends\r"}},
        {"one\r\npartial", {"one", "rest:partial"}},
        {"cut at CR\r", {"rest:cut at CR\r"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinesOf(c.bytes, GetParam()), c.lines) << c.bytes;
}

TEST_P(EveryChunking, LinesAndCountedBytesInterleave)
{
    // An IMAP literal: a line announces it, the bytes follow, a line closes.
    const std::string bytes = "* 1 FETCH (RFC822 {7}\r\nab\r\n.\r\n)\r\nT1 OK\r\n";
    const std::size_t step = GetParam() == 0 ? bytes.size() : GetParam();
    LineBuffer buffer;
    std::vector<std::string> got;
    std::size_t at = 0;
    // Appends pieces until the condition holds. The ASSERT stops the test if the input runs out
    // first.
    const auto need = [&](auto&& ready) {
        while (!ready()) {
            ASSERT_LT(at, bytes.size());
            buffer.Append(std::string_view(bytes).substr(at, step));
            at += step;
        }
    };
    std::optional<std::string> line;
    need([&] { return (line = buffer.TakeLine()).has_value(); });
    got.push_back(*line);
    need([&] { return buffer.Pending() >= 7; });
    // The literal's seven bytes come out raw: the CRLFs and the dot in them end no line and no
    // reply.
    got.push_back(buffer.TakeBytes(7));
    for (int i = 0; i < 2; ++i) {
        need([&] { return (line = buffer.TakeLine()).has_value(); });
        got.push_back(*line);
    }
    EXPECT_THAT(got, ElementsAre("* 1 FETCH (RFC822 {7}", "ab\r\n.\r\n", ")", "T1 OK"));
}

TEST_P(EveryChunking, DotUnstuffingUpToTheTerminator)
{
    const std::string bytes = "..leading\r\n.\r\n..\r\nplain\r\n.x\r\n.\r\nafter\r\n";
    std::vector<std::string> body;
    for (const std::string& line : LinesOf(bytes, GetParam())) {
        // Unstuffed gives nullopt for a lone "." and otherwise strips one leading dot, so ".x"
        // becomes "x".
        const std::optional<std::string_view> content = Unstuffed(line);
        if (!content)
            break;
        body.emplace_back(*content);
    }
    // A lone "." ends the reply; ".." is the stuffed form of a line ".".
    EXPECT_THAT(body, ElementsAre(".leading"));
    const std::vector<std::string> lines = LinesOf(bytes, GetParam());
    std::vector<std::string> second;
    // Starting at index 2 skips "..leading" and the first terminator to read the second
    // dot-terminated block.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::optional<std::string_view> content = Unstuffed(lines[i]);
        if (!content)
            break;
        second.emplace_back(*content);
    }
    EXPECT_THAT(second, ElementsAre(".", "plain", "x"));
}

TEST_P(EveryChunking, DotTextTakenWholeIsUnstuffedUpToTheTerminator)
{
    // The whole text of a multi-line reply in one pass gives what taking it
    // line by line gives, whatever the pieces; what follows stays.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {".\r\nnext\r\n", ""},
        {"plain\r\n.\r\nnext\r\n", "plain\r\n"},
        {"..leading\r\n..\r\n.x\r\nmid.dle\r\n.\r\nnext\r\n", ".leading\r\n.\r\nx\r\nmid.dle\r\n"},
        {"a\r\n\r\n..\r\n\r\n.\r\nnext\r\n", "a\r\n\r\n.\r\n\r\n"},
        {"bare\n.not a line start\r.\r\n.\r\nnext\r\n", "bare\n.not a line start\r.\r\n"},
        {"x\r\n..\r\n.\r\nnext\r\n", "x\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        const std::size_t step = GetParam() == 0 ? c.bytes.size() : GetParam();
        LineBuffer buffer;
        std::string text;
        bool done = false;
        std::size_t at = 0;
        // The same text is passed to every call, and it is checked only once TakeDotText reports
        // the terminator. The loop stops at the piece that completed it.
        for (; at < c.bytes.size() && !done; at += step) {
            buffer.Append(std::string_view(c.bytes).substr(at, step));
            done = buffer.TakeDotText(text);
        }
        ASSERT_TRUE(done) << c.bytes;
        EXPECT_EQ(text, c.text) << c.bytes;
        // Bytes past the terminator in the last piece stay buffered; the rest of the input is
        // added so "next" can follow.
        if (at < c.bytes.size())
            buffer.Append(std::string_view(c.bytes).substr(at));
        EXPECT_EQ(buffer.TakeLine(), std::optional<std::string>("next")) << c.bytes;
    }
}

TEST_P(EveryChunking, SmtpMultiLineReplyEndsAtTheLineWithABlank)
{
    // The "25" line is not last, since it has no blank after a code, so reading goes on to the
    // "250 " line.
    const std::string bytes = "250-mail.example.test\r\n250-SIZE 102400\r\n25\r\n250-8BITMIME\r\n250 STARTTLS\r\n";
    std::vector<std::string> reply;
    for (const std::string& line : LinesOf(bytes, GetParam())) {
        reply.push_back(line);
        if (ParseSmtpLine(line).Last)
            break;
    }
    ASSERT_EQ(reply.size(), 5u);
    // The server name on the first line is not a capability. Each later line splits into a name
    // and its parameters at the first blank.
    const Capabilities capabilities = EhloCapabilities(reply);
    ASSERT_NE(FindCapability(capabilities, "SIZE"), nullptr);
    EXPECT_EQ(FindCapability(capabilities, "SIZE")->Params, "102400");
    EXPECT_NE(FindCapability(capabilities, "8BITMIME"), nullptr);
    EXPECT_NE(FindCapability(capabilities, "STARTTLS"), nullptr);
    EXPECT_EQ(FindCapability(capabilities, "MAIL.EXAMPLE.TEST"), nullptr);
}

// Names each instance by its chunk size, such as Chunk0 or Chunk7.
INSTANTIATE_TEST_SUITE_P(Reads, EveryChunking, ::testing::Values(0, 1, 2, 3, 5, 7, 64),
                         [](const auto& param) { return "Chunk" + std::to_string(param.param); });

TEST(LineBuffer, ALongLineIsScannedOnce)
{
    // Each search starts where the previous one stopped: after many small
    // pieces without a line end, the line still comes out whole.
    LineBuffer buffer;
    std::string expected;
    // Ten thousand one-byte appends without a line end never yield a line.
    for (int i = 0; i < 10000; ++i) {
        buffer.Append("x");
        expected += 'x';
        ASSERT_FALSE(buffer.TakeLine());
    }
    buffer.Append("\r");
    // A CR alone does not end the line; it waits for the LF in the next piece.
    EXPECT_FALSE(buffer.TakeLine());
    buffer.Append("\nnext");
    EXPECT_EQ(buffer.TakeLine(), expected);
    // After the line is taken, the four bytes of "next" remain pending.
    EXPECT_EQ(buffer.Pending(), 4u);
}

TEST(Pop3Status, PositiveOnlyWithPlusOk)
{
    const struct {
        const char* line;
        bool positive;
        const char* status;
        const char* text;
    } cases[] = {
        {"+OK 2 320", true, "+OK", "2 320"},
        {"+OK", true, "+OK", ""},
        {"-ERR no such message", false, "-ERR", "no such message"},
        {"* OK IMAP ready", false, "* OK", "IMAP ready"},
        {"", false, "", ""},
        {"+O", false, "+O", ""},
        {"OK fine", false, "OK f", "ine"},
    };
    for (const auto& c : cases) {
        const Pop3Status status = ParsePop3Status(c.line);
        EXPECT_EQ(status.Positive, c.positive) << c.line;
        EXPECT_EQ(status.Status, c.status) << c.line;
        EXPECT_EQ(status.Text, c.text) << c.line;
    }
}

TEST(SmtpLine, CodeTextAndLast)
{
    const struct {
        const char* line;
        const char* code;
        const char* text;
        bool last;
    } cases[] = {
        {"250 OK", "250", "OK", true}, {"250-PIPELINING", "250", "-PIPELINING", false},
        {"354", "354", "", true},      {"25", "25", "", false},
        {"", "", "", false},           {"220  spaced  ", "220", "spaced", true},
    };
    for (const auto& c : cases) {
        const SmtpLine line = ParseSmtpLine(c.line);
        EXPECT_EQ(line.Code, c.code) << c.line;
        EXPECT_EQ(line.Text, c.text) << c.line;
        EXPECT_EQ(line.Last, c.last) << c.line;
    }
    // The text is characters 4 to 67 of the line, trimmed, as the status line shows it.
    EXPECT_EQ(ParseSmtpLine("550 " + std::string(100, 'x')).Text, std::string(63, 'x'));
}

TEST(LiteralSize, AnnouncedAtTheLineEnd)
{
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* line;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"* 1 FETCH (RFC822 {342}", 342},
        {"* 1 FETCH (RFC822 {0}", 0},
        {"A1 APPEND INBOX {12+}", 12},
        {"* 1 FETCH (RFC822 {1000000000000}", 1000000000000ull},
        {"* 1 FETCH (RFC822 {99999999999999999999999}", kLargest},
        {"* OK [ALERT] {hello}", std::nullopt},
        {"* 1 FETCH (RFC822 {}", std::nullopt},
        {"* 1 FETCH (RFC822 {-5}", std::nullopt},
        {"* 1 FETCH (RFC822 {12} ", std::nullopt},
        {"}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiteralSize(c.line), c.size) << c.line;
}

TEST(ParseNumber, DigitsWithinTheRange)
{
    const struct {
        const char* text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 10, 0},
        {"2147483647", 0x7fffffff, 2147483647},
        {"2147483648", 0x7fffffff, std::nullopt},
        {"-2147483648", 0x7fffffff, std::nullopt},
        {"+5", 100, std::nullopt},
        {"", 100, std::nullopt},
        {"12a", 100, std::nullopt},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {"99999999999999999999999999", 1000, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseNumber(c.text, c.max), c.value) << c.text;
}

TEST(Word, BlankSeparated)
{
    // Words are counted from 1, repeated blanks collapse, and a missing word gives an empty
    // string.
    EXPECT_EQ(Word("1 320", 2), "320");
    EXPECT_EQ(Word("  1   320  ", 1), "1");
    EXPECT_EQ(Word("  1   320  ", 2), "320");
    EXPECT_EQ(Word("1 320", 3), "");
    EXPECT_EQ(Word("", 1), "");
}

TEST(Capabilities, ThreeProtocolsOneShape)
{
    // Capability names are upper-cased, and everything after the first word becomes Params. The
    // empty entry is skipped, which leaves 4 entries from 5 lines.
    const std::vector<std::string> capa = {"TOP", "uidl", "SASL PLAIN LOGIN", "", "stls"};
    const Capabilities pop = CapaCapabilities(capa);
    EXPECT_NE(FindCapability(pop, "STLS"), nullptr);
    EXPECT_EQ(FindCapability(pop, "SASL")->Params, "PLAIN LOGIN");
    EXPECT_EQ(pop.size(), 4u);

    // Only the "* CAPABILITY" line, matched in any case, contributes. The STARTTLS on the tagged
    // OK line is ignored.
    const std::vector<std::string> imap = {"* OK ready", "* capability IMAP4rev1  StartTLS AUTH=PLAIN",
                                           "A1 OK done STARTTLS"};
    const Capabilities im = ImapCapabilities(imap);
    std::vector<std::string> names;
    for (const Capability& c : im)
        names.push_back(c.Name);
    EXPECT_THAT(names, ElementsAreArray({"IMAP4REV1", "STARTTLS", "AUTH=PLAIN"}));

    // The first EHLO line names the server, never a capability.
    const std::vector<std::string> ehlo = {"250-STARTTLS", "250 SIZE"};
    const Capabilities smtp = EhloCapabilities(ehlo);
    EXPECT_EQ(FindCapability(smtp, "STARTTLS"), nullptr);
    ASSERT_NE(FindCapability(smtp, "SIZE"), nullptr);
    EXPECT_EQ(FindCapability(smtp, "SIZE")->Params, "");
}

}  // namespace
