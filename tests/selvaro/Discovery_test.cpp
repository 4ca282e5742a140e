// Finding the server through its systemd unit, the storage decision that
// follows, and the exports that work on the library's state alone.
#include <climits>
#include <cstring>
#include <filesystem>

#include "SelvaroHarness.h"

namespace {

using selvarotest::SelvaroTest;

class Discovery : public SelvaroTest {};

// kFound is the expected message for code 0, and kUnknown is the expected message for every code
// that has no text of its own.
constexpr const char* kFound = "A művelet nem okozott hibát.";
constexpr const char* kUnknown = "Ismeretlen hiba!";

TEST_F(Discovery, BothServicesPresentQvdbsrvWinsAndXmlIsChosen)
{
    // Both units are present, yet type 2 and the qvdbsrv program's folder win. The storage choice
    // is XML, and a second scan keeps type 2.
    WriteUnit("qvdbsrv.service", "/opt/qvdb/bin/qvdbsrv");
    WriteUnit("qorvsrv.service", "/opt/qorv/qorvsrv");
    const auto lib = Load();
    EXPECT_EQ(lib->GetServerType(), 2);
    EXPECT_EQ(lib->ServerPath(), std::make_pair(0, std::string("/opt/qvdb/bin")));
    EXPECT_EQ(lib->IsXMLConfig(), 1);
    EXPECT_EQ(lib->ScanServer(), 0);
    EXPECT_EQ(lib->GetServerType(), 2);
}

TEST_F(Discovery, OnlyQorvsrvChoosesTheRegistry)
{
    // With qorvsrv alone the type is 1, the path is its program's folder and the registry is
    // chosen, so IsXMLConfig gives 0.
    WriteUnit("qorvsrv.service", "/opt/qorv/bin/qorvsrv");
    const auto lib = Load();
    EXPECT_EQ(lib->GetServerType(), 1);
    EXPECT_EQ(lib->ServerPath().second, "/opt/qorv/bin");
    EXPECT_EQ(lib->IsXMLConfig(), 0);
}

TEST_F(Discovery, NoServerAnswers2AndXmlOperationsWaitForAFolder)
{
    // With no units the scan answers 2, the type is 0 and the path is empty with code 0. XML
    // storage is still chosen, and every XML read or write answers 2 until a folder is known.
    const auto lib = Load();
    EXPECT_EQ(lib->ScanServer(), 2);
    EXPECT_EQ(lib->GetServerType(), 0);
    EXPECT_EQ(lib->ServerPath(), std::make_pair(0, std::string()));
    EXPECT_EQ(lib->IsXMLConfig(), 1);
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(2, std::string()));
    EXPECT_EQ(lib->WriteSrvParam("port", "1"), 2);
    EXPECT_EQ(lib->ReadService("main", "user"), std::make_pair(2, std::string()));
    EXPECT_EQ(lib->WriteServiceParam("main", "user", "a"), 2);

    WriteXml("<serverparams><qorvsrv port=\"5432\"/><databases/></serverparams>");
    ASSERT_EQ(lib->SetServerPath(Server().c_str()), 0);
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(0, std::string("5432")));
    EXPECT_EQ(lib->GetServerType(), 0) << "a folder given by hand changes no server type";

    // An empty path clears the folder again. After ForceReg, reads no longer need a folder and
    // fail with 5 only because the key is absent.
    ASSERT_EQ(lib->SetServerPath(""), 0);
    EXPECT_EQ(lib->ReadSrv("port").first, 2);
    ASSERT_EQ(lib->ForceReg(), 0);
    EXPECT_EQ(lib->ReadSrv("port").first, 5) << "the registry needs no folder; its key is missing";
}

// Each row is a qvdbsrv unit as an administrator might write it.
struct UnitCase {
    const char* name;
    const char* unitText;
    // The code ScanServer is expected to return.
    int scan;
    // The server type expected after the scan.
    int type;
    // The folder expected from ServerPath, which is empty when nothing is found.
    const char* path;
};

class UnitForms : public SelvaroTest, public testing::WithParamInterface<UnitCase> {};

TEST_P(UnitForms, GiveTheProgramsFolder)
{
    const UnitCase& c = GetParam();
    WriteUnitText("qvdbsrv.service", c.unitText);
    // qorvsrv is installed in every row, so the rows that expect 2 and type 0 show that a qvdbsrv
    // unit which exists but cannot be read ends the search.
    WriteUnit("qorvsrv.service", "/opt/qorv/qorvsrv");
    const auto lib = Load();
    EXPECT_EQ(lib->ScanServer(), c.scan);
    EXPECT_EQ(lib->GetServerType(), c.type);
    EXPECT_EQ(lib->ServerPath().second, c.path);
}

// In ResetThenNew, an empty ExecStart= discards the earlier lines, so /srv/new/bin/y gives
// /srv/new/bin. In NoFolderInProgram, a program without a slash is returned whole as the path.
INSTANTIATE_TEST_SUITE_P(
    Table, UnitForms,
    testing::Values(
        UnitCase{"Plain", "[Service]\nExecStart=/srv/db/qvdbsrv -p 1\n", 0, 2, "/srv/db"},
        UnitCase{"IgnoreFailureMark", "[Service]\nExecStart=-/srv/db/qvdbsrv\n", 0, 2, "/srv/db"},
        UnitCase{"SeveralMarks", "[Service]\nExecStart=@!/srv/db/qvdbsrv qvdb\n", 0, 2, "/srv/db"},
        UnitCase{"SpacesAroundEquals", "[Service]\nExecStart = \t/srv/db/qvdbsrv\n", 0, 2, "/srv/db"},
        UnitCase{"QuotedProgram", "[Service]\nExecStart=\"/srv/my db/qvdbsrv\" -x\n", 0, 2, "/srv/my db"},
        UnitCase{"ContinuedLine", "[Service]\nExecStart=/srv/db/qvdbsrv \\\n  --verbose\n", 0, 2, "/srv/db"},
        UnitCase{"ResetThenNew", "[Service]\nExecStart=/srv/old/x\nExecStart=\nExecStart=/srv/new/bin/y\n", 0, 2,
                 "/srv/new/bin"},
        UnitCase{"CommentsSkipped", "# ExecStart=/srv/no/a\n[Service]\n;ExecStart=/srv/no/b\nExecStart=/srv/db/q\n", 0,
                 2, "/srv/db"},
        UnitCase{"NoFolderInProgram", "[Service]\nExecStart=qvdbsrv\n", 0, 2, "qvdbsrv"},
        // A qvdbsrv unit that exists but cannot be read settles the search:
        // qorvsrv is not tried.
        UnitCase{"ExecStartOutsideService", "[Unit]\nExecStart=/srv/db/qvdbsrv\n", 2, 0, ""},
        UnitCase{"NoExecStart", "[Service]\nType=simple\n", 2, 0, ""}, UnitCase{"EmptyFile", "", 2, 0, ""}),
    [](const testing::TestParamInfo<UnitCase>& row) { return std::string(row.param.name); });

TEST_F(Discovery, MaskedOrUnreadableQvdbsrvMeansNothingFound)
{
    WriteUnit("qorvsrv.service", "/opt/qorv/qorvsrv");
    // A unit linked to /dev/null is masked and counts as unreadable, so the scan answers 2 despite
    // the qorvsrv unit.
    std::filesystem::create_symlink("/dev/null", Units() + "/qvdbsrv.service");
    {
        // The inner scope unloads the first library before the next load, because the harness
        // destructor checks that the library is gone.
        const auto lib = Load();
        EXPECT_EQ(lib->ScanServer(), 2);
        EXPECT_EQ(lib->GetServerType(), 0);
    }
    std::filesystem::remove(Units() + "/qvdbsrv.service");
    // A directory in the unit's place also gives 2.
    std::filesystem::create_directory(Units() + "/qvdbsrv.service");
    const auto lib = Load();
    EXPECT_EQ(lib->ScanServer(), 2);
}

TEST_F(Discovery, UnitFoldersThatCannotBeExaminedMakeTheGuardedExportsAnswer10)
{
    // With a unit root that does not exist, every export that needs discovery answers 10 and
    // leaves its buffer empty.
    setenv("SELVARO_UNIT_ROOT", (temp_ / "missing").c_str(), 1);
    const auto lib = Load();
    EXPECT_EQ(lib->ScanServer(), 10);
    EXPECT_EQ(lib->GetServerType(), 10);
    EXPECT_EQ(lib->ServerPath(), std::make_pair(10, std::string()));
    EXPECT_EQ(lib->SetServerPath(Server().c_str()), 10);
    EXPECT_EQ(lib->ReadSrv("port"), std::make_pair(10, std::string()));
    EXPECT_EQ(lib->WriteSrvParam("port", "1"), 10);
    EXPECT_EQ(lib->ReadService("main", "user"), std::make_pair(10, std::string()));
    EXPECT_EQ(lib->WriteServiceParam("main", "user", "a"), 10);
    // The unguarded eight still work.
    EXPECT_EQ(lib->IsXMLConfig(), 1);
    // ForceReg still works, yet the registry reads that follow are guarded as well and answer 10.
    EXPECT_EQ(lib->ForceReg(), 0);
    EXPECT_EQ(lib->IsXMLConfig(), 0);
    EXPECT_EQ(lib->ReadSrv("port").first, 10) << "the registry is guarded too";
    // The message for code 10 still comes back, because GetErrorMsg depends on no discovered
    // state.
    EXPECT_EQ(lib->ErrorText(10), "A rendszer sérült!");
    EXPECT_EQ(lib->IsWin9x(), 0);
}

TEST_F(Discovery, ForceScanAfterForceXmlDecidesByServerTypeAgain)
{
    InstallQorvsrv();
    const auto lib = Load();
    ASSERT_EQ(lib->IsXMLConfig(), 0);
    // ForceXML overrides the registry choice. ForceScan then decides again from server type 1 and
    // returns to the registry.
    EXPECT_EQ(lib->ForceXML(), 0);
    EXPECT_EQ(lib->IsXMLConfig(), 1);
    EXPECT_EQ(lib->ForceScan(), 0);
    EXPECT_EQ(lib->IsXMLConfig(), 0);
    EXPECT_EQ(lib->ForceReg(), 0);
    EXPECT_EQ(lib->IsXMLConfig(), 0);
}

TEST_F(Discovery, ALaterScanChangesTheServerButNotTheDecision)
{
    InstallQorvsrv();
    const auto lib = Load();
    ASSERT_EQ(lib->IsXMLConfig(), 0);
    // Discovery made at load fixes the storage choice. A later scan updates the type and path but
    // leaves IsXMLConfig at 0.
    WriteUnit("qvdbsrv.service", "/opt/qvdb/qvdbsrv");
    EXPECT_EQ(lib->ScanServer(), 0);
    EXPECT_EQ(lib->GetServerType(), 2);
    EXPECT_EQ(lib->ServerPath().second, "/opt/qvdb");
    EXPECT_EQ(lib->IsXMLConfig(), 0);
    std::filesystem::remove(Units() + "/qvdbsrv.service");
    std::filesystem::remove(Units() + "/qorvsrv.service");
    // With both units removed, the rescan answers 2 and clears the type and path.
    EXPECT_EQ(lib->ScanServer(), 2);
    EXPECT_EQ(lib->GetServerType(), 0);
    EXPECT_EQ(lib->ServerPath().second, "");
}

TEST_F(Discovery, EachLoadStartsFromAFreshState)
{
    InstallQorvsrv();
    {
        const auto lib = Load();
        // The path and storage choice forced here vanish with the unload, and the next load
        // rediscovers the server folder and the registry choice from the units.
        lib->SetServerPath("/elsewhere");
        lib->ForceXML();
    }
    const auto lib = Load();
    EXPECT_EQ(lib->ServerPath().second, Server());
    EXPECT_EQ(lib->IsXMLConfig(), 0);
}

TEST_F(Discovery, ServerPathThatWouldNotFitTheBufferIsNotCopied)
{
    const auto lib = Load();
    // SELVARO_BUFFER_SIZE - 1 characters plus the NUL fill the buffer exactly and come back
    // unchanged.
    const std::string fits(SELVARO_BUFFER_SIZE - 1, 'd');
    ASSERT_EQ(lib->SetServerPath(fits.c_str()), 0);
    EXPECT_EQ(lib->ServerPath(), std::make_pair(0, fits));
    const std::string tooLong(SELVARO_BUFFER_SIZE, 'd');
    // One character more is still accepted with 0, but the stored path becomes empty instead of
    // being cut short.
    ASSERT_EQ(lib->SetServerPath(tooLong.c_str()), 0);
    EXPECT_EQ(lib->ServerPath(), std::make_pair(0, std::string()));
}

TEST_F(Discovery, RemoveLastDirCutsTwice)
{
    const auto lib = Load();
    // Two trailing components are cut. "/srv/bin/x.exe" loses x.exe and then bin, giving "/srv".
    // "a/b" has only one slash, so the second cut finds nothing and "a" remains. "plain" has no
    // slash and stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/bin/x.exe", "/srv"}, {"srv/bin/x", "srv"}, {"/x", ""}, {"a/b", "a"}, {"plain", "plain"}, {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        // A full-size buffer is used because the library may treat its argument as a buffer of the
        // promised size.
        char buffer[SELVARO_BUFFER_SIZE];
        std::strcpy(buffer, path);
        EXPECT_EQ(lib->RemoveLastDir(buffer), 0);
        EXPECT_STREQ(buffer, expected) << path;
    }
}

TEST_F(Discovery, ErrorMessagesCoverZeroToTen)
{
    const auto lib = Load();
    // Codes 0, 2, 5, 6, 9 and 10 have their own texts. Negative codes, 11 and both int extremes
    // fall back to kUnknown.
    const std::pair<int, const char*> cases[] = {
        {0, kFound},
        {2, "A megadott elérési út nem található!"},
        {5, "Fájl olvasási hiba!"},
        {6, "Fájl írási hiba!"},
        {9, "A gépen több szerver is található!"},
        {10, "A rendszer sérült!"},
        {-1, kUnknown},
        {11, kUnknown},
        {INT_MIN, kUnknown},
        {INT_MAX, kUnknown},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(lib->ErrorText(code), text) << code;
}

TEST_F(Discovery, NeverTheWin9xFamily)
{
    const auto lib = Load();
    // The answer stays 0 both before and after ScanWin9x.
    EXPECT_EQ(lib->IsWin9x(), 0);
    EXPECT_EQ(lib->ScanWin9x(), 0);
    EXPECT_EQ(lib->IsWin9x(), 0);
}

}  // namespace
