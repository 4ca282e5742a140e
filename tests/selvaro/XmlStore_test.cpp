// Parameters kept in the server's qorvsrv.xml (the qvdbsrv service is installed).

#include <sys/stat.h>
#include <tinyxml.h>

#include <filesystem>

#include "SelvaroHarness.h"

namespace {

using selvarotest::SaveCounter;
using selvarotest::SelvaroTest;

// Every test starts from this exact text, and several compare the saved file with it byte for
// byte. Together with the declaration and both comments it holds one service (main) and a backup
// element that has text content. The reports comment sits inside databases, so test 91 can show
// that a new reports element goes after the comment rather than being confused with it.
constexpr const char* kDocument =
    "<?xml version=\"1.0\" ?>\n"
    "<!-- edited by the administrator -->\n"
    "<serverparams>\n"
    "    <qorvsrv port=\"5432\" host=\"db.local\" />\n"
    "    <databases>\n"
    "        <main user=\"admin\" />\n"
    "        <!--reports-->\n"
    "    </databases>\n"
    "    <backup keep=\"yes\">nightly</backup>\n"
    "</serverparams>\n";

// Each test gets a server folder holding this document as qorvsrv.xml. The helpers read the file
// back with tinyxml on their own, apart from the library under test, so the tests check what was
// really saved.
class XmlStore : public SelvaroTest {
protected:
    // Runs before every test; tests that need another file overwrite it (WriteXml) or remove it
    // afterwards.
    void SetUp() override
    {
        InstallQvdbsrv();
        WriteXml(kDocument);
    }

    // The document as tinyxml reads it back, to check the tree, not the layout.
    static TiXmlDocument Parse(const std::string& file)
    {
        TiXmlDocument document;
        // Legacy encoding takes bytes as they stand, so the single-byte values of test 121 parse
        // without UTF-8 decoding. A failed load is recorded with the parser's message, and the
        // document is returned either way.
        EXPECT_TRUE(document.LoadFile(file.c_str(), TIXML_ENCODING_LEGACY)) << document.ErrorDesc();
        return document;
    }
    TiXmlElement* Databases(TiXmlDocument& document) const
    {
        // Precondition: the root is serverparams with a databases child. FirstChildElement gives
        // null when either is absent, and the chain is not checked.
        return document.FirstChildElement("serverparams")->FirstChildElement("databases");
    }
    std::vector<std::string> ServiceElements() const
    {
        TiXmlDocument document = Parse(XmlFile());
        std::vector<std::string> names;
        // NextSiblingElement visits only elements, so comments and text between services are
        // skipped. After test 91's writes this yields main, reports even with a comment between
        // them.
        for (auto* e = Databases(document)->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            names.emplace_back(e->Value());
        }
        return names;
    }
    // No temporary file of a save is left beside the document.
    void ExpectOnlyTheDocument() const
    {
        // Not recursive; any entry in the server folder other than qorvsrv.xml fails the test. An
        // empty folder also passes.
        for (const auto& entry : std::filesystem::directory_iterator(Server())) {
            EXPECT_EQ(entry.path().filename(), "qorvsrv.xml") << "left behind: " << entry.path();
        }
    }
};

// Names are folded to lower case on both write and read. TimeOut is stored as a timeout attribute
// and found again as TIMEOUT or timeout. MAIN/User updates the existing main element's user
// attribute instead of adding an element.
TEST_F(XmlStore, NamesInMixedCaseAreStoredAndReadInLowerCase)
{
    const auto lib = Load();
    ASSERT_EQ(lib->IsXMLConfig(), 1);
    // Reads return a status and value pair; 0 means the parameter was found.
    EXPECT_EQ(lib->ReadSrv("PORT"), std::make_pair(0, std::string("5432")));
    EXPECT_EQ(lib->WriteSrvParam("TimeOut", "30"), 0);
    EXPECT_EQ(lib->ReadSrv("TIMEOUT"), std::make_pair(0, std::string("30")));
    EXPECT_EQ(lib->ReadSrv("timeout"), std::make_pair(0, std::string("30")));
    EXPECT_EQ(lib->WriteServiceParam("MAIN", "User", "bob"), 0);
    EXPECT_EQ(lib->ReadService("Main", "USER"), std::make_pair(0, std::string("bob")));

    TiXmlDocument document = Parse(XmlFile());
    const TiXmlElement* server = document.FirstChildElement("serverparams")->FirstChildElement("qorvsrv");
    ASSERT_NE(server->Attribute("timeout"), nullptr);
    EXPECT_EQ(server->Attribute("TimeOut"), nullptr);
    EXPECT_STREQ(Databases(document)->FirstChildElement("main")->Attribute("user"), "bob");
}

// The same status 5 and empty value cover three cases: no such attribute on the server element,
// none on an existing service, and no such service element.
TEST_F(XmlStore, MissingParameterReadsAsEmptyWith5)
{
    const auto lib = Load();
    EXPECT_EQ(lib->ReadSrv("absent"), std::make_pair(5, std::string()));
    EXPECT_EQ(lib->ReadService("main", "absent"), std::make_pair(5, std::string()));
    EXPECT_EQ(lib->ReadService("nosuch", "user"), std::make_pair(5, std::string()));
}

TEST_F(XmlStore, NewServiceIsAppendedToDatabasesAndTheFileSavedTwice)
{
    const auto lib = Load();
    // The counter sees only saves made after its construction, so the counts below are 2 after the
    // first write and 3 after the second.
    SaveCounter counter(Server());
    ASSERT_EQ(lib->WriteServiceParam("Reports", "Host", "db2"), 0);
    EXPECT_EQ(counter.Saves("qorvsrv.xml"), 2) << "once for the element, once for the attribute";
    EXPECT_EQ(ServiceElements(), (std::vector<std::string>{"main", "reports"}));
    TiXmlDocument document = Parse(XmlFile());
    // LastChild also sees comment nodes, so this shows that the new element was appended after the
    // reports comment and did not replace it.
    EXPECT_EQ(Databases(document)->LastChild()->ToElement()->ValueStr(), "reports")
        << "after the comment that happens to read like the service's name";
    EXPECT_EQ(lib->ReadService("reports", "host"), std::make_pair(0, std::string("db2")));

    // Writing to a service that now exists adds one save and no second reports element.
    ASSERT_EQ(lib->WriteServiceParam("reports", "port", "7"), 0);
    EXPECT_EQ(counter.Saves("qorvsrv.xml"), 3) << "an existing service is saved once";
    EXPECT_EQ(ServiceElements(), (std::vector<std::string>{"main", "reports"}));
    ExpectOnlyTheDocument();
}

// A write rewrites the file. The substring checks on the raw text show that the declaration, both
// comments, the backup element and the untouched host attribute keep their exact spelling and
// quoting.
TEST_F(XmlStore, EverythingElseInTheDocumentIsKept)
{
    const auto lib = Load();
    ASSERT_EQ(lib->WriteSrvParam("port", "6000"), 0);
    const std::string saved = ReadXml();
    EXPECT_NE(saved.find("<!-- edited by the administrator -->"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<!--reports-->"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<backup keep=\"yes\">nightly</backup>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("host=\"db.local\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("<?xml version=\"1.0\" ?>"), std::string::npos) << saved;
}

TEST_F(XmlStore, SingleByteTextAndMarkupCharactersRoundTrip)
{
    const auto lib = Load();
    // The value mixes quotes, markup characters, a tab, a newline, a run of spaces, non-ASCII
    // single bytes and a control byte. Reading it back must return it byte for byte, so both
    // escaping and whitespace survive the round trip.
    const std::string value = "jelsz\xf3 \"<&>'\t\n  \xe9rt\xe9k\x01";
    ASSERT_EQ(lib->WriteSrvParam("secret", value.c_str()), 0);
    EXPECT_EQ(lib->ReadSrv("secret"), std::make_pair(0, value));
    // The raw file holds the high byte itself, not an entity or a multi-byte sequence.
    EXPECT_NE(ReadXml().find("jelsz\xf3"), std::string::npos) << "bytes are written as they stand";
}

// Services are looked up only by the lower-case name, so a hand-written MyDb is invisible. The
// read gives 5, and the write appends a separate mydb element while MyDb keeps user x.
TEST_F(XmlStore, HandEditedServiceMyDbIsNotFoundAndWritingAddsMydb)
{
    WriteXml("<serverparams><qorvsrv/><databases><MyDb user=\"x\"/></databases></serverparams>");
    const auto lib = Load();
    EXPECT_EQ(lib->ReadService("MyDb", "user"), std::make_pair(5, std::string()));
    ASSERT_EQ(lib->WriteServiceParam("MyDb", "user", "y"), 0);
    EXPECT_EQ(ServiceElements(), (std::vector<std::string>{"MyDb", "mydb"}));
    EXPECT_EQ(lib->ReadService("MYDB", "user"), std::make_pair(0, std::string("y")));
    TiXmlDocument document = Parse(XmlFile());
    EXPECT_STREQ(Databases(document)->FirstChildElement("MyDb")->Attribute("user"), "x");
}

TEST_F(XmlStore, AttributeThatWouldNotFitTheBufferReadsAs5)
{
    const auto lib = Load();
    // SELVARO_BUFFER_SIZE includes room for the terminator. A value one shorter than it reads back
    // whole. A value of exactly that size is still written with status 0, but reading it gives 5
    // and an empty value, not a truncated one.
    const std::string fits(SELVARO_BUFFER_SIZE - 1, 'v');
    ASSERT_EQ(lib->WriteSrvParam("long", fits.c_str()), 0);
    EXPECT_EQ(lib->ReadSrv("long"), std::make_pair(0, fits));
    const std::string tooLong(SELVARO_BUFFER_SIZE, 'v');
    ASSERT_EQ(lib->WriteSrvParam("long", tooLong.c_str()), 0);
    EXPECT_EQ(lib->ReadSrv("long"), std::make_pair(5, std::string()));
}

TEST_F(XmlStore, NamesThatWouldBreakTheFileAreRefused)
{
    const auto lib = Load();
    // Each name breaks a different rule: a space, markup characters, a leading digit, emptiness
    // and a quote. Every write returns 6, the file stays identical to kDocument, and the store
    // still reads afterwards.
    for (const char* name : {"my db", "<x>", "1st", "", "a\"b"}) {
        EXPECT_EQ(lib->WriteServiceParam(name, "user", "a"), 6) << name;
        EXPECT_EQ(lib->WriteSrvParam(name, "a"), 6) << name;
    }
    EXPECT_EQ(ReadXml(), kDocument);
    EXPECT_EQ(lib->ReadSrv("port").first, 0);
}

TEST_F(XmlStore, WriteProtectedFileIsNeitherChangedNorReplaced)
{
    // Only read bits remain, so all three kinds of write return 6, including one that would add a
    // service. The file keeps its content, no temporary file remains, and reads still work.
    std::filesystem::permissions(XmlFile(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    const auto lib = Load();
    EXPECT_EQ(lib->WriteSrvParam("port", "6000"), 6);
    EXPECT_EQ(lib->WriteServiceParam("main", "user", "bob"), 6);
    EXPECT_EQ(lib->WriteServiceParam("fresh", "user", "bob"), 6);
    EXPECT_EQ(ReadXml(), kDocument);
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(0, std::string("5432")));
    ExpectOnlyTheDocument();
}

TEST_F(XmlStore, SavingKeepsTheFilesPermissions)
{
    // The mode is set to owner read and write, then compared exactly after the save, so any bit
    // added or dropped by the save fails the test.
    std::filesystem::permissions(XmlFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto lib = Load();
    ASSERT_EQ(lib->WriteSrvParam("port", "6000"), 0);
    EXPECT_EQ(std::filesystem::status(XmlFile()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(XmlStore, ALinkedFileIsWrittenThroughTheLink)
{
    temp_.Write("shared/qorvsrv.xml", kDocument);
    std::filesystem::remove(XmlFile());
    // qorvsrv.xml becomes a symlink to the real document under shared/. After a write the link
    // must still be a link, and its target must hold the new port.
    std::filesystem::create_symlink(temp_ / "shared/qorvsrv.xml", XmlFile());
    const auto lib = Load();
    ASSERT_EQ(lib->WriteSrvParam("port", "6000"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(XmlFile()));
    EXPECT_NE(testsupport::TempDir::Read(temp_ / "shared/qorvsrv.xml").find("6000"), std::string::npos);
}

// Some ten thousand nested elements would overflow the stack of a reader
// that descends one call per level.
std::string DeepDocument()
{
    // The part the store needs comes first, then 100000 nested a elements closed in order, so the
    // text stays well formed.
    std::string text = "<serverparams><qorvsrv port=\"1\"/><databases><main user=\"x\"/></databases>";
    for (int i = 0; i < 100000; ++i)
        text += "<a>";
    for (int i = 0; i < 100000; ++i)
        text += "</a>";
    return text + "</serverparams>";
}
// Built once at namespace scope because BadFile keeps only a const char*, which must stay valid
// for every parameterised run.
const std::string kDeepDocument = DeepDocument();

// Files the store cannot use: every read answers 5, every write 6, and the
// file stays exactly as it was (or absent).
struct BadFile {
    // Also becomes the test-name suffix through the lambda at the end of the instantiation, so it
    // must be a valid name part.
    const char* name;
    const char* text;  // nullptr: no file at all
};

class XmlStoreBadFile : public XmlStore, public testing::WithParamInterface<BadFile> {};

TEST_P(XmlStoreBadFile, FailsWithoutTouchingTheFile)
{
    const BadFile& bad = GetParam();
    // The Missing row deletes the document; every other row replaces it with that row's text
    // before the library loads.
    if (bad.text == nullptr) {
        std::filesystem::remove(XmlFile());
    } else {
        WriteXml(bad.text);
    }
    const auto lib = Load();
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(5, std::string()));
    EXPECT_EQ(lib->WriteSrvParam("port", "1"), 6);
    EXPECT_EQ(lib->ReadService("main", "user"), std::make_pair(5, std::string()));
    EXPECT_EQ(lib->WriteServiceParam("main", "user", "a"), 6);
    // Adding a new service fails too, so no path through the store creates or repairs the file.
    EXPECT_EQ(lib->WriteServiceParam("fresh", "user", "a"), 6);
    if (bad.text == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(XmlFile())) << "the file is never created";
    } else {
        // The file is compared byte for byte with what was written, and no save temporary may
        // remain beside it.
        EXPECT_EQ(ReadXml(), bad.text);
        ExpectOnlyTheDocument();
    }
}

// The rows show that the root must be exactly serverparams in that case, that it must be the
// outermost element, and that it needs both qorvsrv and databases. Malformed, truncated, binary,
// empty and very deeply nested files all give 5 on read and 6 on write.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlStoreBadFile,
    testing::Values(
        BadFile{"Missing", nullptr}, BadFile{"Empty", ""},
        BadFile{"NotWellFormed", "<serverparams><qorvsrv port=\"1\"><databases></serverparams>"},
        BadFile{"Truncated", "<serverparams><qorvsrv port=\"1"}, BadFile{"NotXml", "\x01\x02\xff binary"},
        BadFile{"TopLevelInMixedCase",
                "<ServerParams><qorvsrv port=\"1\"/><databases><main user=\"x\"/></databases></ServerParams>"},
        BadFile{"NoServerElement", "<serverparams><databases><main user=\"x\"/></databases></serverparams>"},
        BadFile{"NoDatabases", "<serverparams><qorvsrv port=\"1\"/></serverparams>"},
        BadFile{"StructureNested", "<root><serverparams><qorvsrv/><databases/></serverparams></root>"},
        BadFile{"DeepNesting", kDeepDocument.c_str()}),
    [](const testing::TestParamInfo<BadFile>& row) { return std::string(row.param.name); });

// A FIFO in place of the file would block the host program in open() until
// some writer came; it is refused at once and left as it is.
TEST_F(XmlStore, AFifoIsRefusedWithoutWaiting)
{
    std::filesystem::remove(XmlFile());
    // Mode 0600; the named pipe now sits at the document's path, and no process ever writes to it.
    ASSERT_EQ(mkfifo(XmlFile().c_str(), 0600), 0);
    const auto lib = Load();
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(5, std::string()));
    EXPECT_EQ(lib->WriteSrvParam("port", "1"), 6);
    EXPECT_EQ(lib->ReadService("main", "user"), std::make_pair(5, std::string()));
    // The pipe is still in place after the calls, so the store neither removed nor replaced it.
    EXPECT_TRUE(std::filesystem::is_fifo(XmlFile()));
}

}  // namespace
