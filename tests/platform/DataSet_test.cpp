/*
 * Tests platform::DataSet, which loads an XML data packet from a file when it is made active and
 * gives the current row's fields by name, and platform::XmlNestingWithin, a nesting-depth check.
 * The fixture writes text into a temporary folder, points a set at that file, activates it and
 * moves to the first record, so each test starts on row one or with an error. A parameterized
 * table feeds missing, empty and malformed files and checks that the error names the path and the
 * set stays inactive. Further tests use a folder and a FIFO as the file name, and the last one
 * traces nesting depth over hand-made strings.
 */
#include "platform/DataSet.h"
#include "platform/PlatformError.h"
#include "platform/XmlNesting.h"

#include "TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// A two-row packet: the first row leaves NOTE out and holds an escaped ampersand; the second fills
// every field. Each literal is split right after a hex escape because a following letter such as
// 'c' is itself a hex digit and would otherwise be read into the escape.
const char* const kOrders =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"City\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"NOTE\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "</FIELDS><PARAMS/></METADATA><ROWDATA>"
    "<ROW NAME=\"Smith &amp; Sons\" City=\"P\xC3\xA9"
    "cs\"/>"
    "<ROW NAME=\"Jones\" City=\"Gy\xC5\x91r\" NOTE=\"second\"/>"
    "</ROWDATA></DATAPACKET>\n";

// dir_ owns every file a test writes, so the files live exactly as long as the test.
class DataSetTest : public testing::Test {
protected:
    // The order matters: the file name must be set before activation loads it, and First puts the
    // cursor on row one. The set is returned by value, so DataSet has to be movable or copyable.
    platform::DataSet Open(const std::string& name, const std::string& content)
    {
        platform::DataSet set;
        // Write returns the path of the file it created; the set gets it as a string.
        set.SetFileName(dir_.Write(name, content).string());
        set.SetActive(true);
        set.First();
        return set;
    }

    testsupport::TempDir dir_;
};

TEST_F(DataSetTest, FirstRecordGivesFieldsByNameWithBytesKept)
{
    platform::DataSet set = Open("orders.xml", kOrders);
    EXPECT_TRUE(set.Active());
    // Two ROW elements give a count of 2; the unsigned literal matches an unsigned count.
    EXPECT_EQ(set.RecordCount(), 2u);
    // The parser turns the &amp; entity back into a single ampersand.
    EXPECT_EQ(set.FieldByName("NAME").AsString(), "Smith & Sons");
    EXPECT_EQ(set.FieldByName("City").AsString(),
              "P\xC3\xA9"
              "cs");
    EXPECT_EQ(set.FieldByName("city").AsString(),
              "P\xC3\xA9"
              "cs")
        << "names match without regard to case";
    EXPECT_EQ(set.FieldByName("NOTE").AsString(), "") << "a field the row leaves out is null";
}

TEST_F(DataSetTest, UnknownFieldRaisesDatabaseError)
{
    platform::DataSet set = Open("orders.xml", kOrders);
    EXPECT_THROW(set.FieldByName("ZIP"), platform::DatabaseError);
    // A trailing space is not trimmed, so "NAME " is a different, unknown field.
    EXPECT_THROW(set.FieldByName("NAME "), platform::DatabaseError) << "names are used as written";
}

TEST_F(DataSetTest, EmptySetGivesEmptyValuesForKnownFieldsOnly)
{
    // The field list comes from METADATA alone, so a set with no rows still tells A (empty value)
    // from B (error).
    platform::DataSet set = Open("empty.xml",
                                 "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\"/></FIELDS></METADATA>"
                                 "<ROWDATA></ROWDATA></DATAPACKET>");
    EXPECT_EQ(set.RecordCount(), 0u);
    EXPECT_EQ(set.FieldByName("A").AsString(), "");
    EXPECT_THROW(set.FieldByName("B"), platform::DatabaseError);
}

TEST_F(DataSetTest, InactiveSetRaisesAndReloadsWhenActivatedAgain)
{
    platform::DataSet set = Open("orders.xml", kOrders);
    // Deactivating drops the loaded data, so reading a field afterwards throws instead of giving
    // stale values.
    set.SetActive(false);
    EXPECT_FALSE(set.Active());
    EXPECT_THROW(set.FieldByName("NAME"), platform::DatabaseError);

    set.SetFileName(dir_.Write("other.xml",
                               "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\"/></FIELDS></METADATA>"
                               "<ROWDATA><ROW X=\"1\"/></ROWDATA></DATAPACKET>")
                        .string());
    // Reactivating reads whatever file is named now; the second assertion below checks that no
    // field of the earlier file survives.
    set.SetActive(true);
    EXPECT_EQ(set.FieldByName("X").AsString(), "1");
    EXPECT_THROW(set.FieldByName("NAME"), platform::DatabaseError) << "nothing of the first file is left";
}

// Puts every opening tag before every closing tag, so levels is the exact depth; for example
// ("<a>", "</a>", 2) gives "<a><a></a></a>".
std::string Nested(const std::string& open, const std::string& close, int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

// 100000 levels under the root. It is a namespace-scope object, so the pointer its c_str() places
// in the table below stays valid for the whole run.
const std::string kDeepNesting = "<DATAPACKET>" + Nested("<a>", "</a>", 100000) + "</DATAPACKET>";

struct BadFile {
    const char* label;
    // The label also becomes the test's name through the generator below.
    const char* content;  // nullptr: the file does not exist
};

class DataSetBadFile : public DataSetTest, public testing::WithParamInterface<BadFile> {};

TEST_P(DataSetBadFile, RaisesDatabaseErrorAndStaysInactive)
{
    const BadFile& c = GetParam();
    platform::DataSet set;
    // With no content nothing is written, so the path names a file that does not exist.
    const std::string path = c.content ? dir_.Write("bad.xml", c.content).string() : (dir_ / "missing.xml").string();
    set.SetFileName(path);
    try {
        set.SetActive(true);
        FAIL() << c.label << ": no error";
    } catch (const platform::DatabaseError& e) {
        // The whole path must appear in the message, not only the file name.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << "the message names the file: " << e.what();
    }
    // Reached only through the catch: a failed activation must leave the set inactive.
    EXPECT_FALSE(set.Active());
}

// Cases cover no file, no bytes, tab-separated text, an unclosed element, a wrong root, a packet
// without FIELDS, a FIELD without attrname, and nesting deep enough to overflow the parser.
INSTANTIATE_TEST_SUITE_P(Table, DataSetBadFile,
                         testing::Values(BadFile{"missing", nullptr}, BadFile{"empty", ""},
                                         BadFile{"not xml",
                                                 "NAME\tCITY\r\nSmith\tP\xC3\xA9"
                                                 "cs\r\n"},
                                         BadFile{"unclosed", "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\"/>"},
                                         BadFile{"other root", "<PACKET><METADATA><FIELDS/></METADATA></PACKET>"},
                                         BadFile{"no fields",
                                                 "<DATAPACKET><ROWDATA><ROW A=\"1\"/></ROWDATA></DATAPACKET>"},
                                         BadFile{"field without name",
                                                 "<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"string\"/>"
                                                 "</FIELDS></METADATA></DATAPACKET>"},
                                         // tinyxml descends one call per level: this many would overflow the stack.
                                         BadFile{"deep nesting", kDeepNesting.c_str()}),
                         [](const testing::TestParamInfo<BadFile>& param) {
                             // Test names may hold only letters, digits and underscores, so spaces
                             // become underscores: "field without name" gives field_without_name.
                             std::string name = param.param.label;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

TEST_F(DataSetTest, FolderInsteadOfFileRaisesDatabaseError)
{
    platform::DataSet set;
    // Path() is the temporary folder itself, which exists but cannot be read as a file.
    set.SetFileName(dir_.Path().string());
    EXPECT_THROW(set.SetActive(true), platform::DatabaseError);
}

// Opening a FIFO for reading blocks until a writer appears; the test finishes only if the set
// refuses the FIFO instead of opening it.
TEST_F(DataSetTest, FifoIsRefusedWithoutWaitingForAWriter)
{
    const std::string path = (dir_.Path() / "fifo.xml").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    platform::DataSet set;
    set.SetFileName(path);
    EXPECT_THROW(set.SetActive(true), platform::DatabaseError);
}

// XmlNestingWithin is true when no element opens deeper than limit. A self-closing tag adds no
// level, so "<a><b><c/>" reaches 2 and passes limit 2, while "<c></c>" reaches 3. Declarations,
// comments, CDATA and quoted attribute values are skipped; a quote inside something that is not a
// tag hides nothing, so three <a> still give 3. Names starting with an underscore or with bytes
// above 0x7F count as tags, giving 4 against limit 3. The final pair shows the bound is inclusive:
// 64 levels pass at 64, 65 do not.
TEST(XmlNesting, DepthIsCountedAsTheParserDescends)
{
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    const Case cases[] = {
        {"<a><b><c/></b></a>", 2, true},
        {"<a><b><c></c></b></a>", 2, false},
        {"<a/><a/><a/><a/>", 1, true},
        {"<?xml version=\"1.0\"?><!DOCTYPE a><!-- <x><x><x> --><a><![CDATA[<x><x><x>]]></a>", 1, true},
        {"<a title=\"<x><x>\" other='/>'><b/></a>", 1, true},
        // A quote that is no attribute value must not hide the tags after it.
        {"<1 \"><a><a><a>", 2, false},
        {"< \"><a><a><a>", 2, false},
        {"<a><_b><\xC3\xA9><c>", 3, false},
        {"no xml at all", 0, true},
        {Nested("<a>", "</a>", 64), 64, true},
        {Nested("<a>", "</a>", 65), 64, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::XmlNestingWithin(c.text, c.limit), c.within) << c.text.substr(0, 80);
}

}  // namespace
