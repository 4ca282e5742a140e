/*
 * Exercises the Files operations of qorvutils on real files in a temporary folder: enumeration
 * with shell-style masks, existence and information queries, attribute changes, creating,
 * deleting, renaming, copying and moving, and free-space and writability checks. Several
 * operations are tried both ways: with raising off they return false, and with raising on
 * ExpectFileError checks the code and that the first argument names the offending path. The
 * helpers map POSIX write bits to the library's ReadOnly attribute and cut enumerated full names
 * down to names relative to the folder, so expected lists stay short.
 */
#include "qorvutils/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "FileTestSupport.h"
#include "TempDir.h"
#include "platform/PlatformError.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

void MakeReadOnly(const fs::path& path)
{
    // Removes the write bit for owner, group and others alike, so no class of user can still
    // write.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool IsReadOnly(const fs::path& path)
{
    // Only the owner's write bit is looked at, matching what MakeReadOnly clears.
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Strips the base prefix from every FullName; with base given as dir.Dir(), the results read like
// "sub/c.txt".
std::vector<std::string> Names(const std::deque<QorvFileInfo>& entries, const std::string& base)
{
    std::vector<std::string> names;
    for (const QorvFileInfo& entry : entries)
        names.push_back(entry.FullName.substr(base.size()));
    return names;
}

class FilesOperationsTest : public testing::Test {
protected:
    TempDir dir;
    std::string Path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(FilesOperationsTest, EnumeratesInNameOrderWithMasks)
{
    for (const char* name : {"b.TXT", "a.txt", "b.txtx", "noext", "sub/c.txt", "sub/deep/d.txt", ".hidden.txt"})
        dir.Write(name, "12345");
    fs::create_directory(dir / "empty.txt");
    // A link from sub back to the root makes a loop; the recursive case below ends and lists
    // nothing under sub/loop, so links are not followed.
    fs::create_directory_symlink(dir.Path(), dir / "sub/loop");  // never entered

    const struct {
        const char* mask;
        bool recursive, includeFolders;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.txt", false, false, {".hidden.txt", "a.txt", "b.TXT"}},
        {"*.txt", false, true, {".hidden.txt", "a.txt", "b.TXT", "empty.txt"}},
        {"*.*", false, false, {".hidden.txt", "a.txt", "b.TXT", "b.txtx", "noext"}},
        {"*.txt", true, false, {".hidden.txt", "a.txt", "b.TXT", "sub/c.txt", "sub/deep/d.txt"}},
        {"[ab].t?t", false, false, {"a.txt", "b.TXT"}},
    };
    for (const auto& c : cases) {
        std::deque<QorvFileInfo> entries;
        EXPECT_TRUE(Files::_EnumFiles(dir.Path().string(), c.mask, entries, c.recursive, c.includeFolders));
        EXPECT_EQ(Names(entries, dir.Dir()), c.expected) << c.mask;
    }

    std::deque<QorvFileInfo> entries;
    Files::_EnumFiles(dir.Dir(), "a.txt", entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "a.txt");
    EXPECT_EQ(entries[0].Size.Value(), 5u);
    // A plain, writable, non-hidden file carries no attribute bits.
    EXPECT_EQ(entries[0].Attributes, 0u);
    EXPECT_FALSE(entries[0].Modified.IsEmpty());

    std::deque<std::string> names;
    EXPECT_TRUE(Files::EnumFiles(dir.Dir(), "*.txt", names, true));
    // The recursive name-only variant finds the same five .txt files as the recursive case above.
    EXPECT_EQ(names.size(), 5u);
    std::deque<QorvFileInfo> folders;
    EXPECT_TRUE(Files::EnumDirs(dir.Dir(), "*", folders));
    // EnumDirs lists only the top level, so sub/deep is absent.
    EXPECT_EQ(Names(folders, dir.Dir()), (std::vector<std::string>{"empty.txt", "sub"}));
    // An unbalanced "[" is a bad mask and throws platform::MaskError instead of returning false.
    EXPECT_THROW(Files::_EnumFiles(dir.Dir(), "[", entries), platform::MaskError);
}

TEST_F(FilesOperationsTest, EmptyOrMissingFolderGivesFalse)
{
    fs::create_directory(dir / "empty");
    std::deque<QorvFileInfo> entries;
    // An existing but empty folder gives false from _EnumFiles, while EnumDirs on the same folder
    // gives true.
    EXPECT_FALSE(Files::_EnumFiles(Path("empty"), "*", entries, true, true));
    EXPECT_TRUE(entries.empty());
    std::deque<std::string> names;
    EXPECT_FALSE(Files::EnumFiles(Path("missing"), "*", names));
    // An empty path is treated like a missing folder: false, with nothing added.
    EXPECT_FALSE(Files::EnumFiles("", "*", names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(Files::EnumDirs(Path("empty"), "*", entries));
    EXPECT_FALSE(Files::EnumDirs(Path("missing"), "*", entries));
}

TEST_F(FilesOperationsTest, ExistenceAndInformation)
{
    dir.Write("sub/file.txt", "abc");
    dir.Write("sub/.dot", "");
    EXPECT_TRUE(Files::FileExist(Path("sub/file.txt")));
    // A trailing slash on a folder still counts as existing.
    EXPECT_TRUE(Files::FileExist(Path("sub/")));
    // A mask in the last path part is matched, ignoring case, as in enumeration.
    EXPECT_TRUE(Files::FileExist(Path("sub/*.TXT")));
    EXPECT_FALSE(Files::FileExist(Path("sub/*.doc")));
    // Here the bad mask only yields false, unlike _EnumFiles, which throws.
    EXPECT_FALSE(Files::FileExist(Path("sub/[")));
    // With the second argument true, a miss raises code 705 with the path as its first argument.
    ExpectFileError([&] { Files::FileExist(Path("nope"), true); }, 705, Path("nope"));
    EXPECT_TRUE(Files::DirectoryExist(Path("sub/")));
    EXPECT_FALSE(Files::DirectoryExist(Path("sub/file.txt")));
    ExpectFileError([&] { Files::DirectoryExist(Path("sub/file.txt"), true); }, 705, Path("sub/file.txt"));

    QorvFileInfo info;
    // GetFileInfo accepts a mask and fills info from the match; FullName is the full path, Name
    // only the last part.
    ASSERT_TRUE(Files::GetFileInfo(Path("sub/f*"), info));
    EXPECT_EQ(info.Name, "file.txt");
    EXPECT_EQ(info.FullName, Path("sub/file.txt"));
    ASSERT_TRUE(Files::GetFileInfo(Path("sub/.dot"), info));
    // A leading dot gives the Hidden attribute, and a folder gives Folder.
    EXPECT_EQ(info.Attributes, QorvFileInfo::Hidden);
    ASSERT_TRUE(Files::GetFileInfo(Path("sub"), info));
    EXPECT_EQ(info.Attributes, QorvFileInfo::Folder);
}

TEST_F(FilesOperationsTest, SetFileAttribChangesReadOnlyOnly)
{
    dir.Write("f.txt", "x");
    // The return value is the attribute set before the call: 0 for the fresh file, then ReadOnly
    // left by the first call. Hidden was asked for but is not reported afterwards.
    EXPECT_EQ(Files::SetFileAttrib(Path("f.txt"), QorvFileInfo::ReadOnly | QorvFileInfo::Hidden, true), 0u);
    EXPECT_TRUE(IsReadOnly(dir / "f.txt"));
    EXPECT_EQ(Files::SetFileAttrib(Path("f.txt"), QorvFileInfo::ReadOnly, false), QorvFileInfo::ReadOnly);
    EXPECT_FALSE(IsReadOnly(dir / "f.txt"));
    ExpectFileError([&] { Files::SetFileAttrib(Path("nope"), QorvFileInfo::ReadOnly, true); }, 705, Path("nope"));
}

TEST_F(FilesOperationsTest, CreateDirMakesEveryMissingLevel)
{
    fs::create_directory(dir / "one");
    // Only "one" exists, so two levels are made; the trailing slash is accepted.
    EXPECT_TRUE(Files::CreateDir(Path("one/two/three/")));
    EXPECT_TRUE(fs::is_directory(dir / "one/two/three"));
    // An already existing folder also gives true.
    EXPECT_TRUE(Files::CreateDir(Path("one/two")));
    EXPECT_FALSE(Files::CreateDir(""));

    dir.Write("file", "");
    // A path through a file cannot be made. With false the call returns false; by default it
    // raises 709 with the path and the system's ENOTDIR text.
    EXPECT_FALSE(Files::CreateDir(Path("file/sub"), false));
    try {
        Files::CreateDir(Path("file/sub"));
        FAIL();
    } catch (const QorvFileExcept& e) {
        EXPECT_EQ(e.Code, 709);
        EXPECT_EQ(e.Args, (StrVector() << Path("file/sub") << std::string(strerror(ENOTDIR))));
    }
}

TEST_F(FilesOperationsTest, DeletingFilesAndFolders)
{
    // Deleting a file that does not exist counts as success.
    EXPECT_TRUE(Files::DeleteFile(Path("missing")));
    MakeReadOnly(dir.Write("ro.txt", "x"));
    // A read-only file is refused, either quietly or with code 708. With the second argument true
    // it is removed anyway.
    EXPECT_FALSE(Files::DeleteFile(Path("ro.txt"), false, false));
    ExpectFileError([&] { Files::DeleteFile(Path("ro.txt")); }, 708, Path("ro.txt"));
    EXPECT_TRUE(fs::exists(dir / "ro.txt"));
    EXPECT_TRUE(Files::DeleteFile(Path("ro.txt"), true));
    EXPECT_FALSE(fs::exists(dir / "ro.txt"));

    dir.Write("d/a.txt", "");
    dir.Write("d/b.log", "");
    dir.Write("d/s/c.txt", "");
    // DeleteFiles does not recurse, so d/s/c.txt survives.
    EXPECT_TRUE(Files::DeleteFiles(Path("d"), "*.txt"));
    EXPECT_FALSE(fs::exists(dir / "d/a.txt"));
    EXPECT_TRUE(fs::exists(dir / "d/b.log"));
    EXPECT_TRUE(fs::exists(dir / "d/s/c.txt"));
    MakeReadOnly(dir.Write("d/ro.log", ""));
    // The error names the exact file that blocked the deletion, not the folder.
    ExpectFileError([&] { Files::DeleteFiles(Path("d"), "*.log"); }, 708, Path("d/ro.log"));
    ExpectFileError([&] { Files::DeleteFiles(Path("nope"), "*"); }, 705, Path("nope"));

    // A non-empty folder is refused. With the second and third arguments true, the whole tree
    // goes, read-only ro.log included.
    EXPECT_FALSE(Files::RemoveDir(Path("d"), false, false, false));
    ExpectFileError([&] { Files::RemoveDir(Path("d")); }, 710, Path("d"));
    EXPECT_TRUE(Files::RemoveDir(Path("d/"), true, true));
    EXPECT_FALSE(fs::exists(dir / "d"));
}

TEST_F(FilesOperationsTest, RemoveDirNeverFollowsLinks)
{
    dir.Write("outside/keep.txt", "keep");
    fs::create_directory(dir / "victim");
    // The link inside victim points at a folder outside it; removing victim must remove the link
    // only, so keep.txt keeps its content.
    fs::create_directory_symlink(dir / "outside", dir / "victim/link");
    EXPECT_TRUE(Files::RemoveDir(Path("victim"), true));
    EXPECT_EQ(TempDir::Read(dir / "outside/keep.txt"), "keep");
}

struct OverwriteCase {
    const char* name;
    qvOverwriteMode mode;
    bool readOnlyTarget;
    bool result;
    // A non-zero value is the error code expected with raising on; 0 means the call returns
    // result.
    int raised;  // 0: none
};

class RenameOverwriteTest : public testing::TestWithParam<OverwriteCase> {};

TEST_P(RenameOverwriteTest, ExistingTarget)
{
    const OverwriteCase& c = GetParam();
    TempDir dir;
    dir.Write("src.txt", "new");
    const fs::path target = dir.Write("dst.txt", "old");
    if (c.readOnlyTarget)
        MakeReadOnly(target);
    // The target holds the new content only when the rename is expected to succeed and nothing is
    // raised.
    const bool replaced = c.result && !c.raised;
    if (c.raised) {
        ExpectFileError([&] { Files::RenameFile((dir / "src.txt").string(), target.string(), c.mode, true); }, c.raised,
                        target.string());
    } else {
        EXPECT_EQ(Files::RenameFile((dir / "src.txt").string(), target.string(), c.mode, false), c.result);
    }
    EXPECT_EQ(TempDir::Read(target), replaced ? "new" : "old");
    // The source is gone exactly when it replaced the target.
    EXPECT_EQ(fs::exists(dir / "src.txt"), !replaced);
}

INSTANTIATE_TEST_SUITE_P(Modes, RenameOverwriteTest,
                         testing::Values(OverwriteCase{"Fail", owFail, false, false, 0},
                                         OverwriteCase{"Skip", owSkip, false, false, 0},
                                         OverwriteCase{"Overwrite", owOverwrite, false, true, 0},
                                         OverwriteCase{"OverwriteReadOnly", owOverwriteReadOnly, false, true, 0},
                                         OverwriteCase{"ReadOnlyTargetMode2", owOverwrite, true, false, 0},
                                         OverwriteCase{"ReadOnlyTargetMode2Raises", owOverwrite, true, false, 708},
                                         OverwriteCase{"ReadOnlyTargetMode3", owOverwriteReadOnly, true, true, 0}),
                         [](const testing::TestParamInfo<OverwriteCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(FilesOperationsTest, RenameChecksSourceTargetAndItself)
{
    dir.Write("a.txt", "a");
    EXPECT_TRUE(Files::RenameFile(Path("a.txt"), Path("b.txt")));
    EXPECT_EQ(TempDir::Read(dir / "b.txt"), "a");
    // Renaming a file onto itself with owOverwrite gives true and keeps the content.
    EXPECT_TRUE(Files::RenameFile(Path("b.txt"), Path("b.txt"), owOverwrite));
    EXPECT_EQ(TempDir::Read(dir / "b.txt"), "a");
    // The source a.txt was already renamed away, so code 705 names it.
    ExpectFileError([&] { Files::RenameFile(Path("a.txt"), Path("c.txt")); }, 705, Path("a.txt"));
    // A missing target folder raises 707 naming that folder, with its trailing slash.
    ExpectFileError([&] { Files::RenameFile(Path("b.txt"), Path("no/c.txt")); }, 707, Path("no/"));
}

TEST_F(FilesOperationsTest, CopyIntoFolder)
{
    dir.Write("src/report.csv", "data");
    fs::create_directory(dir / "out");
    // The target is a folder, and the third argument replaces the extension: report.csv becomes
    // out/report.txt; "txt" and ".txt" are both accepted.
    EXPECT_TRUE(Files::CpyFile(Path("src/report.csv"), Path("out"), "txt"));
    EXPECT_EQ(TempDir::Read(dir / "out/report.txt"), "data");
    EXPECT_FALSE(Files::CpyFile(Path("src/report.csv"), Path("out"), ".txt", owSkip));
    dir.Write("src/report.csv", "newer");
    EXPECT_TRUE(Files::CpyFile(Path("src/report.csv"), Path("out"), "txt", owOverwrite));
    EXPECT_EQ(TempDir::Read(dir / "out/report.txt"), "newer");
    // Copying into its own folder with the same name would copy the file onto itself; it gives
    // false and leaves the content as it was.
    EXPECT_FALSE(Files::CpyFile(Path("src/report.csv"), Path("src"), "", owOverwrite));
    EXPECT_EQ(TempDir::Read(dir / "src/report.csv"), "newer");
    // A folder as the source raises 712.
    ExpectFileError([&] { Files::CpyFile(Path("src"), Path("out")); }, 712, Path("src"));
}

TEST_F(FilesOperationsTest, CopyBeyondFreeSpaceRaises)
{
    const fs::path big = dir.Write("big.bin", "");
    const int fd = open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A sparse file of 2^43 bytes, 8 TiB, takes no real space but reports a size beyond the free
    // space; 2^43 / 2^30 = 8192, hence "8192 Gb + 0 Kb".
    const bool sparse = ftruncate(fd, off_t{1} << 43) == 0;
    close(fd);
    if (!sparse)
        GTEST_SKIP() << "no sparse files of 8 TiB here";
    fs::create_directory(dir / "out");
    try {
        Files::CpyFile(big.string(), Path("out"));
        FAIL();
    } catch (const QorvFileExcept& e) {
        EXPECT_EQ(e.Code, 706);
        ASSERT_EQ(e.Args.size(), 3u);
        // The first argument is the target folder with a trailing slash, and no partial copy is
        // left.
        EXPECT_EQ(e.Args[0], dir.Dir() + "out/");
        EXPECT_EQ(e.Args[1], "8192 Gb + 0 Kb");
    }
    EXPECT_FALSE(fs::exists(dir / "out/big.bin"));
}

TEST_F(FilesOperationsTest, MoveFilesModeFailRefusesBeforeMoving)
{
    for (const char* name : {"in/a.txt", "in/b.txt", "in/c.txt"})
        dir.Write(name, name);
    dir.Write("out/b.txt", "existing");
    // With owFail every target is checked first: the clash on b.txt raises 704 before a.txt or
    // c.txt moves.
    ExpectFileError([&] { Files::MoveFiles(Path("in"), Path("out"), "*.txt", "", owFail); }, 704, Path("out/b.txt"));
    EXPECT_TRUE(fs::exists(dir / "in/a.txt"));
    EXPECT_TRUE(fs::exists(dir / "in/c.txt"));
    EXPECT_FALSE(fs::exists(dir / "out/a.txt"));

    // owSkip moves the others and leaves both copies of b.txt in place.
    EXPECT_TRUE(Files::MoveFiles(Path("in"), Path("out"), "*.txt", "", owSkip));
    EXPECT_EQ(TempDir::Read(dir / "out/a.txt"), "in/a.txt");
    EXPECT_EQ(TempDir::Read(dir / "out/c.txt"), "in/c.txt");
    EXPECT_EQ(TempDir::Read(dir / "out/b.txt"), "existing");
    EXPECT_TRUE(fs::exists(dir / "in/b.txt"));
    // No matching file gives false.
    EXPECT_FALSE(Files::MoveFiles(Path("in"), Path("out"), "*.doc"));
}

TEST_F(FilesOperationsTest, MoveFilesRecursiveKeepsTheTree)
{
    dir.Write("in/a.dat", "1");
    dir.Write("in/x/y/b.dat", "2");
    MakeReadOnly(dir.Write("out/a.sent", "old"));
    // Recursion rebuilds x/y under out, "sent" replaces the .dat extension, and
    // owOverwriteReadOnly replaces the read-only a.sent.
    EXPECT_TRUE(Files::MoveFiles(Path("in/"), Path("out"), "*.dat", "sent", owOverwriteReadOnly, true));
    EXPECT_EQ(TempDir::Read(dir / "out/a.sent"), "1");
    EXPECT_EQ(TempDir::Read(dir / "out/x/y/b.sent"), "2");
    EXPECT_FALSE(fs::exists(dir / "in/x/y/b.dat"));
}

TEST(FilesMakeTargetDirTest, MapsTheSubFolder)
{
    // The part of the third path below the first is appended to the second, and the result always
    // ends in a slash.
    EXPECT_EQ(Files::MakeTargetDir("/srv/s", "/srv/t/", "/srv/s/a/b/"), "/srv/t/a/b/");
    EXPECT_EQ(Files::MakeTargetDir("/srv/s/", "/srv/t", "/srv/s"), "/srv/t/");
    ExpectFileError([] { Files::MakeTargetDir("/srv/s/a", "/srv/t", "/srv/s"); }, 714, "/srv/s");
    // "/srv/sx/a" shares only a text prefix with "/srv/s", so whole path parts are compared; the
    // error names the third argument.
    ExpectFileError([] { Files::MakeTargetDir("/srv/s", "/srv/t", "/srv/sx/a"); }, 714, "/srv/sx/a");
}

TEST_F(FilesOperationsTest, SpaceAndWriteChecks)
{
    dir.Write("a", std::string(3000, 'a'));
    dir.Write("s/b", std::string(5000, 'b'));
    EXPECT_TRUE(Files::IsWritable(dir.Dir()));
    EXPECT_FALSE(Files::IsWritable(Path("missing")));
    // Only "a" and "s" remain, so the probe used by IsWritable was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);  // the probe is gone
    EXPECT_GT(Files::FreeSize(dir.Dir()).Value(), 0u);
    // A missing folder reports zero free space rather than raising.
    EXPECT_EQ(Files::FreeSize(Path("missing")).Value(), 0u);
    EXPECT_EQ(Files::ReqSize(dir.Dir(), false).Value(), 3000u);
    // Without recursion only a's 3000 bytes count; with it s/b is added: 3000 + 5000 = 8000.
    EXPECT_EQ(Files::ReqSize(dir.Dir(), true).Value(), 8000u);
}

}  // namespace
