// Parameters kept in the registry (only the qorvsrv server is installed): a key
// is a folder below SELVARO_REGISTRY_ROOT, a value a file holding its bytes and NUL.
#include <sys/stat.h>

#include <filesystem>

#include "SelvaroHarness.h"

namespace {

using selvarotest::SelvaroTest;

// Keys are folder paths below SELVARO_REGISTRY_ROOT: server parameters sit under the first, and
// each service is a subfolder of the second.
constexpr const char* kServerKey = "SOFTWARE/QORVSRV/";
constexpr const char* kServicesKey = "SOFTWARE/QVDBSERVICES/";

class RegistryStore : public SelvaroTest {
protected:
    // Installing only qorvsrv makes discovery choose the registry for every test here.
    void SetUp() override { InstallQorvsrv(); }
};

TEST_F(RegistryStore, NamesInMixedCaseAreStoredAndReadInLowerCase)
{
    const auto lib = Load();
    ASSERT_EQ(lib->IsXMLConfig(), 0);
    // Port is stored under the file name port, holding five bytes: 5432 and its NUL. Reads in any
    // case find it, and a second write replaces it.
    ASSERT_EQ(lib->WriteSrvParam("Port", "5432"), 0);
    EXPECT_EQ(RegistryValue(std::string(kServerKey) + "port"), std::string("5432", 5)) << "value and its NUL";
    EXPECT_EQ(lib->ReadSrv("PORT"), std::make_pair(0, std::string("5432")));
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(0, std::string("5432")));
    ASSERT_EQ(lib->WriteSrvParam("port", "6000"), 0);
    EXPECT_EQ(lib->ReadSrv("Port"), std::make_pair(0, std::string("6000")));
}

TEST_F(RegistryStore, WritingANewServiceCreatesItsKey)
{
    const auto lib = Load();
    // A read before any write answers 5 because the service's key is missing. The write then
    // creates the lower-case folder reports.
    EXPECT_EQ(lib->ReadService("Reports", "host"), std::make_pair(5, std::string())) << "no key yet";
    ASSERT_EQ(lib->WriteServiceParam("Reports", "Host", "db2"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(Registry() + "/" + kServicesKey + "reports"));
    EXPECT_EQ(RegistryValue(std::string(kServicesKey) + "reports/host"), std::string("db2", 4));
    EXPECT_EQ(lib->ReadService("REPORTS", "HOST"), std::make_pair(0, std::string("db2")));
    // Once the key exists, a missing value still answers 5.
    EXPECT_EQ(lib->ReadService("reports", "port"), std::make_pair(5, std::string())) << "key there, value not";
}

// Value files as an administrator or another program may leave them.
struct StoredValue {
    const char* name;
    // The raw file contents, which may lack a NUL or contain more than one.
    std::string bytes;
    // The code ReadSrv is expected to return.
    int code;
    // The text ReadSrv is expected to return.
    std::string text;
};

// Deriving from RegistryStore keeps its qorvsrv-only SetUp.
class RegistryValues : public RegistryStore, public testing::WithParamInterface<StoredValue> {};

TEST_P(RegistryValues, ReadAsTheRegistryWould)
{
    const StoredValue& stored = GetParam();
    // The file is written before the load, so the library meets it as it would meet data that
    // another program left behind.
    WriteRegistryValue(std::string(kServerKey) + "value", stored.bytes);
    const auto lib = Load();
    EXPECT_EQ(lib->ReadSrv("value"), std::make_pair(stored.code, stored.text));
}

// 9999 characters plus a NUL read back, while 10000 plus a NUL fail with 5. Text stops at the
// first NUL, and three bytes without a NUL read whole. An empty file and 10000 bytes without a NUL
// both fail with 5.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryValues,
    testing::Values(StoredValue{"Longest", std::string(9999, 'a') + '\0', 0, std::string(9999, 'a')},
                    StoredValue{"OneTooLong", std::string(10000, 'a') + '\0', 5, ""},
                    StoredValue{"EmptyText", std::string(1, '\0'), 0, ""}, StoredValue{"NoDataAtAll", "", 5, ""},
                    StoredValue{"UpToTheFirstNul", std::string("ab\0cd\0", 6), 0, "ab"},
                    StoredValue{"NoNul", "abc", 0, "abc"},
                    StoredValue{"FullBufferWithoutNul", std::string(10000, 'a'), 5, ""}),
    [](const testing::TestParamInfo<StoredValue>& row) { return std::string(row.param.name); });

TEST_F(RegistryStore, LongestValueWrittenThroughTheLibraryReadsBack)
{
    const auto lib = Load();
    const std::string longest(9999, 'z');
    ASSERT_EQ(lib->WriteSrvParam("big", longest.c_str()), 0);
    EXPECT_EQ(lib->ReadSrv("big"), std::make_pair(0, longest));
    const std::string tooLong(10000, 'z');
    // The write path accepts 10000 characters, but reading the value back fails with 5, matching
    // the OneTooLong row.
    ASSERT_EQ(lib->WriteSrvParam("big", tooLong.c_str()), 0) << "a long value can be stored";
    EXPECT_EQ(lib->ReadSrv("big"), std::make_pair(5, std::string())) << "but not read";
}

TEST_F(RegistryStore, NamesThatWouldLeaveTheRegistryAreRefused)
{
    const auto lib = Load();
    // Service names that are "." or ".." or contain a slash are refused with 6 on write and 5 on
    // read.
    for (const char* service : {"..", "../../escape", "a/b", "."}) {
        EXPECT_EQ(lib->WriteServiceParam(service, "user", "x"), 6) << service;
        EXPECT_EQ(lib->ReadService(service, "user").first, 5) << service;
    }
    // Parameter names get the same checks, and an empty name is refused too.
    for (const char* name : {"..", "../port", "a/b", ""}) {
        EXPECT_EQ(lib->WriteSrvParam(name, "x"), 6) << name;
        EXPECT_EQ(lib->ReadSrv(name).first, 5) << name;
    }
    // Nothing may appear in the server folder or outside the registry root as a result of the
    // refused names.
    EXPECT_EQ(std::filesystem::directory_iterator(temp_.Path() / "server"), std::filesystem::directory_iterator());
    EXPECT_FALSE(std::filesystem::exists(temp_ / "escape"));
    EXPECT_FALSE(std::filesystem::exists(temp_ / "registry" / "escape"));
}

TEST_F(RegistryStore, ABackslashInAServiceNameNamesASubkey)
{
    const auto lib = Load();
    // A backslash in a service name becomes a folder level, so group\main stores user in
    // group/main as x and its NUL.
    ASSERT_EQ(lib->WriteServiceParam("group\\main", "user", "x"), 0);
    EXPECT_EQ(RegistryValue(std::string(kServicesKey) + "group/main/user"), std::string("x", 2));
}

TEST_F(RegistryStore, AValueThatIsNoFileFailsCleanly)
{
    // A directory stands where the value file belongs, so the read fails with 5 and the write with
    // 6.
    std::filesystem::create_directories(Registry() + "/" + kServerKey + "port");
    const auto lib = Load();
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(5, std::string()));
    EXPECT_EQ(lib->WriteSrvParam("port", "1"), 6);
}

TEST_F(RegistryStore, AFifoValueIsRefusedWithoutWaiting)
{
    std::filesystem::create_directories(Registry() + "/" + kServerKey);
    // Opening a FIFO that has no writer for reading would block, so this test would hang unless
    // the library refuses the FIFO with 5 without reading it.
    ASSERT_EQ(mkfifo((Registry() + "/" + kServerKey + "port").c_str(), 0600), 0);
    const auto lib = Load();
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(5, std::string()));
}

TEST_F(RegistryStore, NoServerFolderIsNeededForTheRegistry)
{
    const auto lib = Load();
    // The server folder is cleared, yet registry writes and reads still succeed, because the
    // registry does not use the folder.
    ASSERT_EQ(lib->SetServerPath(""), 0);
    EXPECT_EQ(lib->WriteSrvParam("port", "1"), 0);
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(0, std::string("1")));
}

}  // namespace
