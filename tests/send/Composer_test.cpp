/*
 * Tests ComposePart, which turns one stSourceTrans part into text, reading the companion file
 * named by BasePath plus the part's extension. The part carries a source kind, a field list or
 * literal, source and result coders, labels, a separator and a prefix. The PartCase tables feed
 * ComposeParts grouped by source kind: fixed values, whole text files, tab tables, INI files and
 * XML data sets. ComposeFailures covers the exceptions, and the last tests cover FieldNames, the
 * builders of target, subject and body parts, and the block of preserved names appended to a
 * message body.
 */
#include "send/Composer.h"

#include "datacoders/DataCoder.h"
#include "datacoders/MailCodeDecode.h"
#include "platform/PlatformError.h"
#include "qorvutils/QorvExcept.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>

namespace {

using testing::ElementsAre;

// Encodes a copy of the text, producing coded values and whole coded files for the cases below
// from plain text, a coder and a key.
std::string Coded(const std::string& text, enCoderType type, const std::string& key)
{
    std::string coded = text;
    MailCodeDecode().Encode(coded, type, key);
    return coded;
}

// A tab-separated table with CRLF lines: a header A, B, CITY and two data rows. The literal is
// split after each high byte because the following c is a hex digit and would otherwise become
// part of the \x escape; the same split recurs in the strings below.
const std::string kTable =
    "A\tB\tCITY\r\n1\t2\tP\xC3\xA9"
    "cs\r\n3\t4\tGy\xC5\x91r\r\n";
// Two sections. The key Id:X contains a colon, which shows that the key name is everything after
// the first colon.
const std::string kIni = "[Order]\r\nId=17\r\nName=Smith\r\nId:X=5\r\n[Ship]\r\nTo=bob@example.test\r\n";
// A data packet with fields NAME and CITY and two rows; the cases expect values from the first row
// only.
const std::string kDataSet =
    "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"CITY\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "</FIELDS><PARAMS/></METADATA><ROWDATA>"
    "<ROW NAME=\"Smith\" CITY=\"P\xC3\xA9"
    "cs\"/><ROW NAME=\"Jones\" CITY=\"Gy\xC5\x91r\"/>"
    "</ROWDATA></DATAPACKET>";

// Starts from a default stSourceTrans, so every field not set here keeps its default, including
// the coders, labels, separator and prefix.
stSourceTrans Part(enSourceType source, const std::string& ext, const std::string& value)
{
    stSourceTrans part;
    part.Source = source;
    part.Ext = ext;
    part.Value = value;
    return part;
}

stSourceTrans WithSource(stSourceTrans part, enCoderType coder, const std::string& key)
{
    part.SrcCoder = coder;
    part.SrcIniKey = key;
    return part;
}

stSourceTrans Joined(stSourceTrans part, bool names, const std::string& sep, const std::string& prefix = "")
{
    part.InsertFieldNames = names;
    part.Sep = sep;
    part.Prefix = prefix;
    return part;
}

// Also sets Prefix, so it is not combined with Joined in these tables, where one would overwrite
// the other's prefix.
stSourceTrans WithResult(stSourceTrans part, enCoderType coder, const std::string& key, const std::string& prefix)
{
    part.Coder = coder;
    part.IniKey = key;
    part.Prefix = prefix;
    return part;
}

struct PartCase {
    const char* label;
    stSourceTrans part;
    // Each entry is written as order17.<ext> in the temporary folder before the part is composed.
    std::map<std::string, std::string> files;  // extension -> content of order17.<ext>
    std::string expected;
};

// Test names from the labels of a table.
template <typename Case>
std::string LabelName(const testing::TestParamInfo<Case>& param)
{
    std::string name = param.param.label;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

class ComposeTest : public testing::Test {
protected:
    // Ends with a dot; the part's Ext completes the name, so Ext sub reads order17.sub.
    std::string BasePath() const { return dir_.Dir() + "order17."; }
    void Files(const std::map<std::string, std::string>& files)
    {
        for (const auto& [ext, content] : files)
            dir_.Write("order17." + ext, content);
    }

    testsupport::TempDir dir_;
    platform::DataSet dataSet_;
};

class ComposeParts : public ComposeTest, public testing::WithParamInterface<PartCase> {};

TEST_P(ComposeParts, GiveTheExpectedText)
{
    const PartCase& c = GetParam();
    Files(c.files);
    EXPECT_EQ(ComposePart(c.part, BasePath(), dataSet_), c.expected) << c.label;
    // Holds even for sources that never use the data set.
    EXPECT_FALSE(dataSet_.Active()) << "the data set is left inactive";
}

// srcFix composes from Value itself. A source coder decodes it. An INICODER value under the wrong
// key yields empty text rather than an exception. A result coder encodes only the value and leaves
// the prefix readable. Source kind 9, outside the known kinds, yields the prefix alone.
INSTANTIATE_TEST_SUITE_P(
    Fix, ComposeParts,
    testing::Values(PartCase{"literal", Part(srcFix, "", "bob@example.test"), {}, "bob@example.test"},
                    PartCase{"MIME source coder decodes the value",
                             WithSource(Part(srcFix, "", "SGVsbG8="), cdMime, ""),
                             {},
                             "Hello"},
                    PartCase{"INICODER source coder decodes the value",
                             WithSource(Part(srcFix, "", Coded("Secret", cdIniCoder, "123")), cdIniCoder, "123"),
                             {},
                             "Secret"},
                    PartCase{"wrong key gives an empty text",
                             WithSource(Part(srcFix, "", Coded("Secret", cdIniCoder, "123")), cdIniCoder, "124"),
                             {},
                             ""},
                    PartCase{"MIME result coder leaves the prefix readable",
                             WithResult(Part(srcFix, "", "Hello"), cdMime, "", "ID:"),
                             {},
                             "ID:SGVsbG8="},
                    PartCase{"unknown source gives the prefix alone",
                             WithResult(Part(static_cast<enSourceType>(9), "", "x"), cdNone, "", "P:"),
                             {},
                             "P:"}),
    LabelName<PartCase>);

// For srcText, Value is unused and the companion file is taken whole, up to its first zero byte;
// the seven-byte string keeps the zero inside it. A missing file yields only the prefix, without
// an exception. A MIME file is decoded across its line breaks, and Ext txt reads the outgoing file
// itself.
INSTANTIATE_TEST_SUITE_P(Text, ComposeParts,
                         testing::Values(PartCase{"whole companion file",
                                                  Part(srcText, "sub", ""),
                                                  {{"sub", "Order 17\r\nsecond line"}},
                                                  "Order 17\r\nsecond line"},
                                         PartCase{"text ends at the first zero byte",
                                                  Part(srcText, "sub", ""),
                                                  {{"sub", std::string("abc\0def", 7)}},
                                                  "abc"},
                                         PartCase{"missing companion gives the prefix alone",
                                                  WithResult(Part(srcText, "sub", ""), cdNone, "", "Re: "),
                                                  {},
                                                  "Re: "},
                                         PartCase{"MIME-coded companion",
                                                  WithSource(Part(srcText, "sub", ""), cdMime, ""),
                                                  {{"sub", "SGVs\r\nbG8=\r\n"}},
                                                  "Hello"},
                                         PartCase{"the outgoing file itself as recipient",
                                                  Part(srcText, "txt", ""),
                                                  {{"txt", "bob@example.test"}},
                                                  "bob@example.test"}),
                         LabelName<PartCase>);

// Value lists field names separated by semicolons, and only the first data row is used. For
// example, ";;A;;B;" gives A and B, which with labels and ", " become "A=1, B=2". A missing field
// or a missing file still produces its label with an empty value. A source coder decodes the whole
// file before it is split into fields.
INSTANTIATE_TEST_SUITE_P(TextTab, ComposeParts,
                         testing::Values(PartCase{"empty names in the list are skipped",
                                                  Joined(Part(srcTextTab, "tab", ";;A;;B;"), true, ", "),
                                                  {{"tab", kTable}},
                                                  "A=1, B=2"},
                                         PartCase{"no names and no separator concatenate",
                                                  Part(srcTextTab, "tab", "A;B;CITY"),
                                                  {{"tab", kTable}},
                                                  "12P\xC3\xA9"
                                                  "cs"},
                                         PartCase{"a missing field is joined empty",
                                                  Joined(Part(srcTextTab, "tab", "A;ZIP;B"), true, "|"),
                                                  {{"tab", kTable}},
                                                  "A=1|ZIP=|B=2"},
                                         PartCase{"a missing file gives labels only",
                                                  Joined(Part(srcTextTab, "tab", "A;B"), true, ","),
                                                  {},
                                                  "A=,B="},
                                         PartCase{"a MIME-coded data file",
                                                  WithSource(Part(srcTextTab, "tab", "CITY"), cdMime, ""),
                                                  {{"tab", Coded(kTable, cdMime, "")}},
                                                  "P\xC3\xA9"
                                                  "cs"},
                                         PartCase{"an INICODER data file",
                                                  WithSource(Part(srcTextTab, "tab", "B"), cdIniCoder, "4711"),
                                                  {{"tab", Coded(kTable, cdIniCoder, "4711")}},
                                                  "2"}),
                         LabelName<PartCase>);

// Each name is Section:Key, matched without regard to case. The last row shows that a MIME source
// coder with a key still deciphers an INICODER file, because INI files are decoded with the data
// coder whatever source coder is given.
INSTANTIATE_TEST_SUITE_P(Ini, ComposeParts,
                         testing::Values(PartCase{"Section:Key names in any case",
                                                  Joined(Part(srcIni, "ini", "order:id;Order:NAME"), false, " "),
                                                  {{"ini", kIni}},
                                                  "17 Smith"},
                                         PartCase{"the key is everything after the first colon",
                                                  Part(srcIni, "ini", "Order:Id:X"),
                                                  {{"ini", kIni}},
                                                  "5"},
                                         PartCase{"an INICODER file is deciphered as a whole",
                                                  WithSource(Part(srcIni, "ini", "Ship:To"), cdIniCoder, "555"),
                                                  {{"ini", Coded(kIni, cdIniCoder, "555")}},
                                                  "bob@example.test"},
                                         PartCase{"a MIME source coder deciphers with the data coder too",
                                                  WithSource(Part(srcIni, "ini", "Ship:To"), cdMime, "555"),
                                                  {{"ini", Coded(kIni, cdIniCoder, "555")}},
                                                  "bob@example.test"}),
                         LabelName<PartCase>);

// Values come from the first record, NAME=Smith, so CITY is that row's city. The result coder
// encodes only the joined value.
INSTANTIATE_TEST_SUITE_P(DataSet, ComposeParts,
                         testing::Values(PartCase{"first record, labelled",
                                                  Joined(Part(srcXmlDbEnv, "xml", "NAME;CITY"), true, ", ", "To: "),
                                                  {{"xml", kDataSet}},
                                                  "To: NAME=Smith, CITY=P\xC3\xA9"
                                                  "cs"},
                                         PartCase{"MIME result",
                                                  WithResult(Part(srcXmlDbEnv, "xml", "NAME"), cdMime, "", ""),
                                                  {{"xml", kDataSet}},
                                                  "U21pdGg="}),
                         LabelName<PartCase>);

struct FailureCase {
    const char* label;
    stSourceTrans part;
    std::map<std::string, std::string> files;
    // Non-zero values are the Code of the expected QorvIniExcept.
    int iniCode;  // 0: a database error is expected
};

class ComposeFailures : public ComposeTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ComposeFailures, RaiseForTheWorkerToHandle)
{
    const FailureCase& c = GetParam();
    Files(c.files);
    if (c.iniCode == 0) {
        EXPECT_THROW(ComposePart(c.part, BasePath(), dataSet_), platform::DatabaseError) << c.label;
        // The data set must be closed even when composing throws.
        EXPECT_FALSE(dataSet_.Active()) << c.label;
        return;
    }
    try {
        ComposePart(c.part, BasePath(), dataSet_);
        // Reached only when no exception was thrown. Exceptions other than QorvIniExcept leave
        // this test and are reported by gtest as failures.
        FAIL() << c.label;
    } catch (const QorvIniExcept& e) {
        EXPECT_EQ(e.Code, c.iniCode) << c.label;
    }
}

// 550 means the INI file is missing and 551 a missing section; there Order:Id resolves and Bill:To
// fails. 552 covers both a missing key and a name without a colon. Data-set errors are a field the
// packet lacks, a missing file, and a file that is a tab table instead of a packet.
INSTANTIATE_TEST_SUITE_P(
    Table, ComposeFailures,
    testing::Values(
        FailureCase{"INI file missing", Part(srcIni, "ini", "Order:Id"), {}, 550},
        FailureCase{"INI section missing", Part(srcIni, "ini", "Order:Id;Bill:To"), {{"ini", kIni}}, 551},
        FailureCase{"INI key missing", Part(srcIni, "ini", "Order:Zip"), {{"ini", kIni}}, 552},
        FailureCase{"INI name without colon", Part(srcIni, "ini", "Order"), {{"ini", kIni}}, 552},
        FailureCase{"data set with an unknown field", Part(srcXmlDbEnv, "xml", "NAME;ZIP"), {{"xml", kDataSet}}, 0},
        FailureCase{"data set file missing", Part(srcXmlDbEnv, "xml", "NAME"), {}, 0},
        FailureCase{"data set file that is a tab table", Part(srcXmlDbEnv, "xml", "A"), {{"xml", kTable}}, 0}),
    LabelName<FailureCase>);

// Runs of semicolons count as one separator and empty names are dropped, like strtok. Spaces are
// not trimmed and stay part of the name.
TEST(FieldNames, SplitLikeStrtok)
{
    EXPECT_THAT(send::FieldNames(";;A;;B;"), ElementsAre("A", "B"));
    EXPECT_THAT(send::FieldNames(" A ;B"), ElementsAre(" A ", "B"));
    EXPECT_TRUE(send::FieldNames(";;;").empty());
    EXPECT_TRUE(send::FieldNames("").empty());
}

TEST(Parts, TheRecipientNeverGetsLabelsSeparatorsPrefixOrResultCoder)
{
    stOutBox box;
    box.TargetSource = srcTextTab;
    box.TargetExt = "txt";
    box.TargetSrcCoder = cdMime;
    box.TargetSrcIniKey = "k";
    box.Target = "TO;CC";
    box.SubjectInsertFieldNames = box.BodyInsertFieldNames = true;
    box.SubjectSep = box.BodySep = ", ";
    box.SubjectPrefix = box.BodyPrefix = "P";
    box.SubjectCoder = box.BodyCoder = cdMime;
    box.SubjectExt = "sub";
    box.BodyExt = "body";

    // The target copies source, extension, source coder, key and field list from the box. It
    // always gets no labels, an empty separator and prefix, and no result coder, even though
    // subject and body set all of these.
    const stSourceTrans target = send::TargetPart(box);
    EXPECT_EQ(target.Source, srcTextTab);
    EXPECT_EQ(target.Ext, "txt");
    EXPECT_EQ(target.SrcCoder, cdMime);
    EXPECT_EQ(target.SrcIniKey, "k");
    EXPECT_EQ(target.Value, "TO;CC");
    EXPECT_FALSE(target.InsertFieldNames);
    EXPECT_EQ(target.Sep, "");
    EXPECT_EQ(target.Prefix, "");
    EXPECT_EQ(target.Coder, cdNone);

    const stSourceTrans subject = send::SubjectPart(box);
    EXPECT_EQ(subject.Ext, "sub");
    EXPECT_TRUE(subject.InsertFieldNames);
    EXPECT_EQ(subject.Coder, cdMime);
    EXPECT_EQ(send::BodyPart(box).Ext, "body");
}

TEST(PreservedNames, BlockFollowsTheBodyAsItsLastLine)
{
    TLumoMsg message;
    message.Text = {"Hello"};
    // One line is added after the body: a fixed marker followed by stored=original pairs. The
    // end-to-end test shows several pairs joined by semicolons.
    send::AppendPreservedNames(message, {{"report.pdf", "a1.pdf"}});
    EXPECT_THAT(message.Text, ElementsAre("Hello", "%*!Vendalorn_Env!*%;*PresNa*;report.pdf=a1.pdf"));
}

TEST(PreservedNames, NoPairsLeaveTheBodyAlone)
{
    TLumoMsg message;
    message.Text = {"Hello", ""};
    // With no pairs, not even the marker is added, and the body's trailing empty line stays as it
    // was.
    send::AppendPreservedNames(message, {});
    EXPECT_THAT(message.Text, ElementsAre("Hello", ""));
}

TEST(PreservedNames, EmptyBodyGetsTheBlockAlone)
{
    TLumoMsg message;
    send::AppendPreservedNames(message, {{"a.b", "c"}});
    EXPECT_THAT(message.Text, ElementsAre("%*!Vendalorn_Env!*%;*PresNa*;a.b=c"));
}

}  // namespace
