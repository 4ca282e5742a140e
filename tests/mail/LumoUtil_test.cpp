/*
 * Pins down the lumo_ text helpers and two mail:: functions by their expected outputs. They cover
 * IPv4 checks, picking numbers out of reply lines, MIME boundaries, dates, unique IDs,
 * encoded-word decoding, address parsing and formatting, header lookup and header removal. The
 * tests share no state; Local only builds a std::tm. The last test feeds random short texts from a
 * fixed seed, each in a heap buffer of exactly its size, so a sanitizer build catches reads past
 * the end.
 */
#include "mail/LumoUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

namespace {

// Each of the four dot-separated fields must be plain decimal digits from 0 to 255. A missing,
// empty, signed, overlong or fifth field rejects the text.
TEST(LumoUtil, IsIPAddressAcceptsExactlyFourByteFields)
{
    const std::pair<const char*, bool> cases[] = {
        {"192.168.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"256.1.1.1", false},
        {"1.2.3.256", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"a.b.c.d", false},
        {"", false},
        {"1..2.3", false},
        {"1.2.3.", false},
        {"mail.example.com", false},
        {"-1.2.3.4", false},
        {"99999999999999999999.1.1.1", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(lumo_IsIPAddress(text), expected) << text;
}

TEST(LumoUtil, StrWord2IntPicksTheWordOfAReply)
{
    // Words are counted from 1 and split at blanks, so word 2 of "+OK 3 1200" is "3". A missing
    // word or one that is not a number gives the default in the third argument.
    EXPECT_EQ(lumo_StrWord2Int("+OK 3 1200", 2, -1), 3);
    EXPECT_EQ(lumo_StrWord2Int("+OK 3 1200", 3, -1), 1200);
    EXPECT_EQ(lumo_StrWord2Int("+OK 3 1200", 4, -1), -1);
    EXPECT_EQ(lumo_StrWord2Int("+OK 3 1200", 1, -1), -1);  // "+OK" is no number
    // Index 0 reads the first word here, the same as index 1 would.
    EXPECT_EQ(lumo_StrWord2Int("42 rest", 0, -1), 42);
    // Leading and repeated blanks and a trailing CRLF do not shift the word count.
    EXPECT_EQ(lumo_StrWord2Int("  +OK   7   99  \r\n", 2, -1), 7);
    // Braces around the number, as in an IMAP literal "{5120}", are accepted.
    EXPECT_EQ(lumo_StrWord2Int("* 1 FETCH (RFC822 {5120}", 5, -1), 5120);
    // A closing parenthesis after the digits is accepted: "88)" gives 88.
    EXPECT_EQ(lumo_StrWord2Int("* 1 FETCH (RFC822.SIZE 88)", 5, -1), 88);
    // CR and LF also separate words, so "12" is the second word.
    EXPECT_EQ(lumo_StrWord2Int("+OK\r\n12 34", 2, -1), 12);
    EXPECT_EQ(lumo_StrWord2Int("+OK\t5", 2, -1), -1);  // tabs do not separate
    // A number too large for an int gives the default, not a wrapped value.
    EXPECT_EQ(lumo_StrWord2Int("+OK 99999999999", 2, -1), -1);
    EXPECT_EQ(lumo_StrWord2Int("", 1, 17), 17);
}

TEST(LumoUtil, BoundaryQuotedOrBareGivesTheSameDelimiter)
{
    const char* lines[] = {
        "Content-Type: multipart/mixed; boundary=\"b1_x=y\"; charset=us-ascii",
        "Content-Type: multipart/mixed; BOUNDARY=b1_x=y; charset=us-ascii",
        "Content-Type: multipart/mixed; boundary = b1_x=y",
        "\tboundary=\"b1_x=y\"",
    };
    for (const char* line : lines)
        EXPECT_EQ(lumo_GetBoundaryOutOfLine(line), "--b1_x=y") << line;
    // A line without a boundary parameter gives an empty string.
    EXPECT_EQ(lumo_GetBoundaryOutOfLine("Content-Type: text/plain"), "");
    // A 70-character value with extra blanks around '=' still comes out whole.
    const std::string longBoundary(70, 'q');
    EXPECT_EQ(lumo_GetBoundaryOutOfLine("Content-Type: multipart/mixed;  boundary =  \"" + longBoundary + "\""),
              "--" + longBoundary);
}

// Shifts year and month as std::tm expects and leaves tm_wday at zero (Sunday). Because the first
// case below expects "Sat", the formatter must work out the weekday from the date itself.
std::tm Local(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(LumoUtil, InternetDateFormatsDayTimeAndZone)
{
    // The second argument is a minute offset with its sign flipped: -60 gives +0100, 330 gives
    // -0530, and 0 gives "GMT". The day is not zero-padded; the time fields are.
    EXPECT_EQ(mail::FormatInternetDate(Local(2026, 12, 5, 9, 5, 3), 0), "Sat, 5 Dec 2026 09:05:03 GMT");
    EXPECT_EQ(mail::FormatInternetDate(Local(2024, 2, 29, 23, 59, 59), -60), "Thu, 29 Feb 2024 23:59:59 +0100");
    EXPECT_EQ(mail::FormatInternetDate(Local(2000, 1, 1, 0, 0, 0), 330), "Sat, 1 Jan 2000 00:00:00 -0530");
    EXPECT_EQ(mail::FormatInternetDate(Local(2026, 3, 15, 12, 0, 0), -345), "Sun, 15 Mar 2026 12:00:00 +0545");
    // The system's own zone only changes the last word.
    const std::string date = lumo_GetInternetDate(Local(2026, 12, 5, 9, 5, 3));
    // rfind with position 0 checks only the prefix, since the zone depends on the machine.
    EXPECT_EQ(date.rfind("Sat, 5 Dec 2026 09:05:03 ", 0), 0u);
}

TEST(LumoUtil, UniqueIdsAndBoundariesHaveTheirFormAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = lumo_MakeUniqueID("host.example");
        // 17 characters for "<LUMO." plus the date form, 16 letters, and 14 for "@host.example>":
        // 47 in all.
        ASSERT_EQ(id.size(), std::string("<LUMO.yyyy.mm.dd.").size() + 16 + 14);
        EXPECT_EQ(id.substr(0, 6), "<LUMO.");
        EXPECT_EQ(id.substr(id.size() - 14), "@host.example>");
        // The letters start right after the 17-character date prefix and use only a to t.
        const std::string letters = id.substr(17, 16);
        EXPECT_EQ(letters.find_first_not_of("abcdefghijklmnopqrst"), std::string::npos) << id;
        // IDs and boundaries go into one set, so all 400 values from the 200 rounds must differ.
        EXPECT_TRUE(seen.insert(id).second) << id;

        const std::string boundary = lumo_GenerateBoundary();
        // 14 characters of fixed prefix plus 12 letters from a to y.
        ASSERT_EQ(boundary.size(), 26u);
        EXPECT_EQ(boundary.substr(0, 14), "--_LUMO_bound_");
        EXPECT_EQ(boundary.find_first_not_of("abcdefghijklmnopqrstuvwxy", 14), std::string::npos);
        EXPECT_TRUE(seen.insert(boundary).second) << boundary;
    }
}

TEST(LumoUtil, TempPathEndsInSlash)
{
    // The path must end in '/' so that a file name can be appended directly.
    const std::string path = lumo_GetTempPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
}

TEST(LumoUtil, ConvertCharSetDecodesEncodedWords)
{
    // Encoded words are decoded to raw bytes without charset conversion. Q and B are matched in
    // either case, and '_' becomes a blank in Q text. An unknown encoding letter decodes to
    // nothing, and an unterminated word stays as written.
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "plain text"},
        // The bytes as they are, whatever the charset: coded identifiers
        // in subjects must arrive byte for byte.
        {"=?iso-8859-2?Q?K=F6sz_=f6n_=F5?=", "K\xF6sz \xF6n \xF5"},
        {"=?utf-8?B?w6lsZXQ=?= end", "\xC3\xA9let end"},
        // Blanks between adjacent words go (a folded long text); others stay.
        {"a =?x?q?1?= =?x?Q?2?=\t =?x?Q?3?= b", "a 123 b"},
        {"=?x?q?1?= and =?x?Q?2?=", "1 and 2"},
        {"before =?x?X?zzz?= after", "before  after"},
        {"keep =?x?Q?unterminated", "keep =?x?Q?unterminated"},
        {"=?x?Q?ok?= then =?broken", "ok then =?broken"},
        {"=?charset-only", "=?charset-only"},
        {"=?x?Q", "=?x?Q"},
        {"=?x?B?PT94P1E/YT89?=", "=?x?Q?a?="},  // decoded text is not decoded again
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(lumo_ConvertCharSet(text), expected) << text;
}

// For file names, the text of encoded words becomes UTF-8.
TEST(LumoUtil, HeaderTextToUtf8ConvertsEachWordFromItsCharset)
{
    // Each word is converted from its own charset to UTF-8, and a "*hu" language suffix on the
    // charset is ignored. An unknown charset keeps the bytes, and text outside encoded words is
    // left unconverted.
    const std::pair<const char*, const char*> cases[] = {
        {"=?iso-8859-2?Q?K=F6sz_=f6n_=F5?=", "K\xC3\xB6sz \xC3\xB6n \xC5\x91"},
        {"=?windows-1250?B?iuFyZ2E=?= =?utf-8*hu?Q?=C3=A9?=", "\xC5\xA0\xC3\xA1rga\xC3\xA9"},
        {"=?unknown-8bit?Q?=F6?= x", "\xF6 x"},
        {"plain \xF6", "plain \xF6"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(mail::DecodeHeaderTextToUtf8(text), expected) << text;
}

TEST(LumoUtil, ExtractAddressAndAlias)
{
    // An address in angle brackets wins wherever it appears; true keeps the brackets.
    // Parenthesised comments are ignored, even when the parentheses do not pair.
    EXPECT_EQ(lumo_ExtractAddress("(Sales dept) Kis Anna <Anna@Example.hu>", true), "<Anna@Example.hu>");
    EXPECT_EQ(lumo_ExtractAddress("(Sales dept) Kis Anna <Anna@Example.hu>", false), "Anna@Example.hu");
    EXPECT_EQ(lumo_ExtractAddress("anna@example.hu", false), "anna@example.hu");
    EXPECT_EQ(lumo_ExtractAddress("  anna@example.hu (Anna) ", false), "anna@example.hu");
    EXPECT_EQ(lumo_ExtractAddress("a) b (c <x@y>", false), "x@y");

    // The alias loses its double quotes unless true is passed. Without a name, the comment text
    // serves, with its single quotes removed. With true, a bare address is quoted and used as the
    // alias.
    EXPECT_EQ(lumo_ExtractAlias("\"Kis, Anna\" <anna@example.hu>", false), "Kis, Anna");
    EXPECT_EQ(lumo_ExtractAlias("\"Kis, Anna\" <anna@example.hu>", true), "\"Kis, Anna\"");
    EXPECT_EQ(lumo_ExtractAlias("anna@example.hu (Anna 'Kis')", false), "Anna Kis");
    EXPECT_EQ(lumo_ExtractAlias("anna@example.hu", true), "\"anna@example.hu\"");
}

TEST(LumoUtil, CleanUpAddressesGivesBareLowerCaseLines)
{
    // Commas inside quotes do not split, so "Kis, Anna" stays one entry. Each entry is reduced to
    // its bare address and lower-cased.
    EXPECT_EQ(lumo_CleanUpAddresses("\"Kis, Anna\" <Anna@Example.HU>, Bob@Example.com"),
              (std::vector<std::string>{"anna@example.hu", "bob@example.com"}));
    EXPECT_TRUE(lumo_CleanUpAddresses("   ").empty());
    // A trailing comma gives an empty last entry, while blank-only text gives no entries.
    EXPECT_EQ(lumo_CleanUpAddresses("a@b,"), (std::vector<std::string>{"a@b", ""}));
    // An unpaired quote does not hide the address that follows it.
    EXPECT_EQ(lumo_CleanUpAddresses("\"unpaired <a@b>"), (std::vector<std::string>{"a@b"}));
}

TEST(LumoUtil, FormatAddressWritesNameAndAddressPairs)
{
    // Each address becomes "name" <address>, with the address standing in as the name when there
    // is none. Entries are joined by ", ".
    EXPECT_EQ(lumo_FormatAddress("Kis Anna <anna@example.hu>, bob@example.com"),
              "\"Kis Anna\" <anna@example.hu>, \"bob@example.com\" <bob@example.com>");
    // An encoded-word name is decoded before it is quoted.
    EXPECT_EQ(lumo_FormatAddress("=?utf-8?Q?K=C3=A9k?= <k@x.hu>"), "\"K\xC3\xA9k\" <k@x.hu>");
    EXPECT_EQ(lumo_FormatAddress("\"Quoted Name\" <q@x.hu>"), "\"\" <q@x.hu>");
    EXPECT_EQ(lumo_FormatAddress(""), "");
}

TEST(LumoUtil, SmallTextHelpers)
{
    // Every occurrence of the character is removed, not just the first.
    EXPECT_EQ(lumo_DelFromStr("a-b-c-", '-'), "abc");
    // One quote of either kind is dropped at each end, independently, so mismatched pairs still
    // go. A lone quote gives an empty string, and quotes inside the text stay.
    EXPECT_EQ(lumo_UnQuote("\"abc\""), "abc");
    EXPECT_EQ(lumo_UnQuote("'abc\""), "abc");
    EXPECT_EQ(lumo_UnQuote("abc'"), "abc");
    EXPECT_EQ(lumo_UnQuote("\""), "");
    EXPECT_EQ(lumo_UnQuote(""), "");
    EXPECT_EQ(lumo_UnQuote("a\"b"), "a\"b");
}

TEST(LumoUtil, FieldValueFromLine)
{
    // The field name is matched case-insensitively at the line start and the value is trimmed.
    // Here the Content-Type value ends at ';' while the Subject value keeps it.
    EXPECT_EQ(lumo_GetFieldValueFromLine("CONTENT-TYPE:", "content-type:  text/plain; charset=x"), "text/plain");
    EXPECT_EQ(lumo_GetFieldValueFromLine("SUBJECT:", "Subject:  a; b  "), "a; b");
    // A name without a colon is found inside the line, and everything after it is returned, '='
    // included.
    EXPECT_EQ(lumo_GetFieldValueFromLine("NAME", "Content-Type: x; name=\"a.pdf\""), "=\"a.pdf\"");
    EXPECT_EQ(lumo_GetFieldValueFromLine("FROM:", "To: someone"), "");
}

TEST(LumoUtil, FindFieldInHeadersJoinsFoldedLinesWithinTheHeaderBlock)
{
    // The first empty line comes before any header and does not end the block. The one after "To"
    // does, so "Cc" and the second "Subject" belong to the body.
    const std::vector<std::string> lines = {
        "",        "From: a@b", "Subject: first half", " second half",        "\tthird",
        "To: c@d", "",          "Cc: body@line",       "Subject: in the body"};
    std::string value = "untouched";
    ASSERT_TRUE(lumo_FindFieldInHeaders("SUBJECT:", lines, value));
    // Continuation lines starting with a blank or tab are appended with that leading character
    // kept.
    EXPECT_EQ(value, "Subject: first half second half\tthird");
    EXPECT_TRUE(lumo_FindFieldInHeaders("TO:", lines, value));
    EXPECT_EQ(value, "To: c@d");
    value = "untouched";
    // A field that is not found leaves the output value as it was.
    EXPECT_FALSE(lumo_FindFieldInHeaders("CC:", lines, value));
    EXPECT_EQ(value, "untouched");
    EXPECT_FALSE(lumo_FindFieldInHeaders("FROM:", {}, value));
}

TEST(LumoUtil, DeleteHeadersLeavesTheBody)
{
    std::vector<std::string> message = {"From: a", "Subject: b", "", "  ", "body 1", "", "body 2"};
    // Everything up to the first empty line goes, and so does any following line that is blank or
    // whitespace-only.
    lumo_DeleteHeaders(message);
    EXPECT_EQ(message, (std::vector<std::string>{"body 1", "", "body 2"}));

    std::vector<std::string> leadingEmpty = {"", "", "body", "more"};
    // Empty lines before any content are dropped too, but the empty line inside the body stays.
    lumo_DeleteHeaders(leadingEmpty);
    EXPECT_EQ(leadingEmpty, (std::vector<std::string>{"body", "more"}));

    std::vector<std::string> headersOnly = {"From: a"};
    // With no separating empty line, the whole vector is treated as headers and emptied.
    lumo_DeleteHeaders(headersOnly);
    EXPECT_TRUE(headersOnly.empty());
}

TEST(LumoUtil, HostileTextsNeverReadPastTheirEnd)
{
    // Short texts of the characters the functions look for, each in a heap
    // buffer of exactly its size, so the sanitizer build sees any overread.
    std::mt19937 engine(21);
    // The alphabet holds the characters the parsers branch on: encoded-word marks, brackets,
    // quotes, separators and line ends.
    const std::string alphabet = "=?QB_<>()\"', .;:\r\n\tAb1";
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 23, so empty input is covered.
        std::string text(engine() % 24, ' ');
        for (char& c : text)
            c = alphabet[engine() % alphabet.size()];
        // The copy has no terminating NUL, so any read one past the view lands outside the
        // allocation.
        const std::unique_ptr<char[]> exact(new char[text.size()]);
        std::copy(text.begin(), text.end(), exact.get());
        const std::string_view view(exact.get(), text.size());
        lumo_IsIPAddress(view);
        // The word index runs from 0 to 3, covering index 0 and words past the end.
        lumo_StrWord2Int(view, static_cast<std::uint16_t>(engine() % 4), 0);
        lumo_GetBoundaryOutOfLine(view);
        lumo_ConvertCharSet(view);
        lumo_ExtractAddress(view, true);
        lumo_ExtractAlias(view, true);
        lumo_CleanUpAddresses(view);
        lumo_FormatAddress(view);
        lumo_UnQuote(view);
        lumo_GetFieldValueFromLine("SUBJECT:", view);
        lumo_GetFieldValueFromLine("NAME", view);
        // The same text serves as a header line and as a continuation line, followed by an empty
        // line.
        std::vector<std::string> lines = {std::string(view), " " + std::string(view), ""};
        std::string value;
        lumo_FindFieldInHeaders("A", lines, value);
        lumo_DeleteHeaders(lines);
    }
}

}  // namespace
