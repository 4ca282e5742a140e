/*
 * Tests FileDataHandler's reading of tab-separated data files, where the first non-blank line
 * names the columns and the data rows are numbered from 1. GetField fills the output string only
 * on kOk; on kNotFound or kCannotOpen it leaves it as it was. A coded file is decoded as a whole
 * with MailCodeDecode before it is split into lines, so a wrong key gives kNotFound, not garbage.
 * FindByMask returns a result code and fills in the first matching name in list order.
 */
#include "datacoders/FileDataHandler.h"

#include "TempDir.h"
#include "datacoders/MailCodeDecode.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Each Field call rewrites the same data.txt in the test's own temporary folder, so later calls in
// one test replace the content of earlier ones.
class DataFile : public testing::Test {
protected:
    // The value of a column in a row of a data file with the given content.
    int Field(const std::string& content, const std::string& name, int row, enCoderType type = cdNone,
              const std::string& key = "")
    {
        const auto path = dir_.Write("data.txt", content);
        // The sentinel shows whether a failing call touched the output: every kNotFound case below
        // expects it back unchanged.
        value_ = "unchanged";
        // The null stream makes GetField open the path itself; the ReadLines test further down
        // passes an already opened stream instead.
        return FileDataHandler::GetField(path.string(), name, row, value_, nullptr, type, key);
    }

    testsupport::TempDir dir_;
    std::string value_;
};

TEST_F(DataFile, FindsTheColumnOfARow)
{
    const std::string content =
        "NAME\tCITY\r\nSmith\tP\xC3\xA9"
        "cs\r\n";
    // Non-ASCII bytes in a field come back exactly as written.
    EXPECT_EQ(Field(content, "CITY", 1), FileDataHandler::kOk);
    EXPECT_EQ(value_,
              "P\xC3\xA9"
              "cs");
    EXPECT_EQ(Field(content, "NAME", 1), FileDataHandler::kOk);
    EXPECT_EQ(value_, "Smith");
    EXPECT_EQ(Field(content, "ZIP", 1), FileDataHandler::kNotFound);
    EXPECT_EQ(value_, "unchanged");
    EXPECT_EQ(Field(content, "city", 1), FileDataHandler::kNotFound);  // names match byte for byte
    // Row 2 is past the only data row, and -1 is never a row; neither may fall back to another
    // row.
    EXPECT_EQ(Field(content, "CITY", 2), FileDataHandler::kNotFound);
    EXPECT_EQ(Field(content, "CITY", -1), FileDataHandler::kNotFound);
    EXPECT_EQ(value_, "unchanged");
}

TEST_F(DataFile, HeaderOnlyOrEmptyFileHasNoRows)
{
    // A header with no data line has no row 1, and an empty file has neither header nor rows.
    EXPECT_EQ(Field("NAME\tCITY\r\n", "CITY", 1), FileDataHandler::kNotFound);
    EXPECT_EQ(Field("", "CITY", 1), FileDataHandler::kNotFound);
    EXPECT_EQ(value_, "unchanged");
}

TEST_F(DataFile, ShortRowsAndRunsOfTabs)
{
    // The data row has two fields but C is the third column, so the field is missing rather than
    // empty.
    EXPECT_EQ(Field("A\tB\tC\r\n1\t2\r\n", "C", 1), FileDataHandler::kNotFound);
    EXPECT_EQ(value_, "unchanged");
    // Runs of tabs count as one separator: the header becomes A, B and the row becomes 1, 2, so B
    // gives "2".
    EXPECT_EQ(Field("A\t\tB\r\n1\t\t\t2\r\n", "B", 1), FileDataHandler::kOk);
    EXPECT_EQ(value_, "2");
    // An empty field does not exist: the fields behind it move left.
    EXPECT_EQ(Field("A\tB\tC\r\n1\t\t3\r\n", "B", 1), FileDataHandler::kOk);
    EXPECT_EQ(value_, "3");
}

TEST_F(DataFile, AnyLineEndCountsAndBlankLinesAreSkipped)
{
    // LF only, CR only with no final line end, blank lines between header and row, and a leading
    // blank line all give the same header and row 1.
    for (const char* content : {"H\tK\nv\tw\n", "H\tK\rv\tw", "H\tK\r\n\r\n\nv\tw\r\n", "\r\nH\tK\r\nv\tw"}) {
        EXPECT_EQ(Field(content, "K", 1), FileDataHandler::kOk) << content;
        EXPECT_EQ(value_, "w") << content;
    }
}

TEST_F(DataFile, LongLinesAreReadWhole)
{
    // A 2000-byte column name and a 3000-byte value must be matched and returned in full.
    const std::string longName(2000, 'N');
    const std::string longValue(3000, 'v');
    EXPECT_EQ(Field("A\t" + longName + "\r\nx\t" + longValue + "\r\n", longName, 1), FileDataHandler::kOk);
    EXPECT_EQ(value_, longValue);
}

TEST_F(DataFile, CodedFilesAreDecodedAsAWhole)
{
    // The plain text is 124 bytes, more than the 57 bytes of one MIME line, so the coded file
    // spans several lines that are joined only when the whole file is decoded.
    const std::string plain = "ID\tMAIL\r\n" + std::string(100, 'i') + "\tx@example.hu\r\n";
    for (const auto type : {cdIniCoder, cdMime}) {
        std::string coded = plain;
        MailCodeDecode().Encode(coded, type, "4711");
        EXPECT_EQ(Field(coded, "MAIL", 1, type, "4711"), FileDataHandler::kOk) << int{type};
        EXPECT_EQ(value_, "x@example.hu");
    }
    std::string coded = plain;
    MailCodeDecode().Encode(coded, cdIniCoder, "4711");
    // Decoding with a key other than the one used to encode finds no MAIL column.
    EXPECT_EQ(Field(coded, "MAIL", 1, cdIniCoder, "4712"), FileDataHandler::kNotFound);
    EXPECT_EQ(value_, "unchanged");
}

TEST_F(DataFile, MissingFileOrFolderCannotBeOpened)
{
    std::string value;
    EXPECT_EQ(FileDataHandler::GetField((dir_ / "missing.txt").string(), "A", 1, value, nullptr, cdNone, ""),
              FileDataHandler::kCannotOpen);
    std::vector<std::string> lines;
    // A folder path cannot be opened as a file either.
    EXPECT_EQ(FileDataHandler::ReadLines(dir_.Path().string(), nullptr, cdNone, "", lines),
              FileDataHandler::kCannotOpen);
}

TEST_F(DataFile, AnOpenedStreamIsReadFromItsStart)
{
    std::istringstream file("A\tB\r\n1\t2\r\n");
    std::string skipped;
    // The stream is moved past the header first; ReadLines still returns both lines, with their
    // line ends removed.
    std::getline(file, skipped);
    std::vector<std::string> lines;
    EXPECT_EQ(FileDataHandler::ReadLines("ignored", &file, cdNone, "", lines), FileDataHandler::kOk);
    EXPECT_EQ(lines, (std::vector<std::string>{"A\tB", "1\t2"}));
}

// result is FindByMask's return code; first is the expected match, or "none" where the output must
// stay untouched.
struct MaskCase {
    const char* name;
    std::vector<std::string> names;
    const char* mask;
    int result;
    const char* first;
};

class FindByMask : public testing::TestWithParam<MaskCase> {};

TEST_P(FindByMask, GivesCodeAndFirstMatch)
{
    std::string first = "none";
    EXPECT_EQ(FileDataHandler::FindByMask(GetParam().names, GetParam().mask, first), GetParam().result);
    EXPECT_EQ(first, GetParam().first);
}

// "*.DOC" matching "c.doc" shows that case is ignored: one match gives 0, several give 5 with the
// first in list order, none or an empty list give 4, and the malformed mask "[abc" gives 6.
INSTANTIATE_TEST_SUITE_P(Table, FindByMask,
                         testing::Values(MaskCase{"One", {"a.pdf", "b.txt", "c.doc"}, "*.DOC", 0, "c.doc"},
                                         MaskCase{"Several", {"a.pdf", "b.pdf", "c.pdf"}, "*.pdf", 5, "a.pdf"},
                                         MaskCase{"None", {"a.pdf", "b.pdf"}, "*.xls", 4, "none"},
                                         MaskCase{"EmptyList", {}, "*", 4, "none"},
                                         MaskCase{"Malformed", {"a.pdf"}, "[abc", 6, "none"}),
                         [](const testing::TestParamInfo<MaskCase>& param) { return param.param.name; });

}  // namespace
