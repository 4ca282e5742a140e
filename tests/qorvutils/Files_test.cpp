/*
 * Tests the Files wrapper against real files in a fresh TempDir per test. They cover opening by
 * mode string or mode character, and failure either as a false return or as a QorvExceptSys
 * carrying errno, the function and the path. They also cover refusal of FIFOs and read-only files
 * for writing, positional Read and Write, and AddData appends under threads and under another
 * descriptor's lock. The static path, size-text and file-time helpers are checked with fixed
 * inputs and expected outputs.
 */
#include "qorvutils/Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FileTestSupport.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Clears only the owner, group and others write bits and keeps the read bits, so the file still
// opens with "r" while every write mode must fail.
void MakeReadOnly(const fs::path& path)
{
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

class FilesOpenTest : public testing::Test {
protected:
    TempDir dir;
    // Builds the full name of an entry inside this test's temporary folder, as passed to Files and
    // compared with FileName().
    std::string Path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(FilesOpenTest, ModeStrings)
{
    dir.Write("old.txt", "old contents");
    const struct {
        const char* mode;
        const char* file;
        bool opens;
        const char* contentsAfter;  // nullptr: the file does not exist afterwards
    } cases[] = {
        {"w", "old.txt", false, "old contents"},  // create-new refuses an existing file
        {"W+", "old.txt", true, ""},              // always-create truncates
        {"r", "missing.txt", false, nullptr},
        {"R", "missing.txt", true, ""},  // open-or-create
        {"w+s", "new.txt", true, ""},
        {"Wr", "old.txt", true, ""},              // "r" after "W" keeps the truncation
        {"s", "old.txt", false, "old contents"},  // no creation rule
    };
    // Each case first restores old.txt and removes the other two files, so no case depends on what
    // an earlier mode created or truncated.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        dir.Write("old.txt", "old contents");
        fs::remove(dir / "missing.txt");
        fs::remove(dir / "new.txt");
        Files file;
        // With the last argument false a failed open returns false rather than throwing; the
        // constructor at 74 shows the throwing form.
        EXPECT_EQ(file.OpenFile(Path(c.file), c.mode, false, false), c.opens);
        EXPECT_EQ(file.IsOpened(), c.opens);
        // A failed OpenFile leaves the name empty, whereas the failed non-throwing constructor at
        // 81 keeps it.
        EXPECT_EQ(file.FileName(), c.opens ? Path(c.file) : "");
        file.CloseFile();
        // A null contentsAfter asserts that the failed "r" open did not create missing.txt.
        if (c.contentsAfter)
            EXPECT_EQ(TempDir::Read(dir / c.file), c.contentsAfter);
        else
            EXPECT_FALSE(fs::exists(dir / c.file));
    }
}

TEST_F(FilesOpenTest, FailedOpenRaisesTheSystemError)
{
    try {
        // The throwing constructor must report ENOENT, name OpenFileInternalA as the raising
        // function, and carry the path as its only argument.
        Files file(Path("missing.txt"), "r", false, true);
        FAIL();
    } catch (const QorvExceptSys& e) {
        EXPECT_EQ(e.Code, ENOENT);
        EXPECT_EQ(e.Pos.Function, "Files::OpenFileInternalA");
        EXPECT_EQ(e.Args, StrVector(Path("missing.txt")));
    }
    // The character-mode constructor with false keeps the object and the name, and reports the
    // failure through isOk().
    Files kept(Path("missing.txt"), 'r', false);
    EXPECT_FALSE(kept.isOk());
    EXPECT_EQ(kept.FileName(), Path("missing.txt"));
    EXPECT_THROW(Files(dir.Dir(), 'r', true), QorvExceptSys);  // a folder is no file
}

// A FIFO would hold open() until a writer came, for ever in an unattended
// agent; it is refused at once, for reading and for writing.
TEST_F(FilesOpenTest, FifoIsRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // Read, read-write and append modes are each tried; a blocking open would hang the test
    // instead of returning false.
    for (const char* mode : {"r", "r+", "a"}) {
        Files file;
        EXPECT_FALSE(file.OpenFile(Path("fifo"), mode, false, false)) << mode;
    }
    try {
        Files(Path("fifo"), 'r', true);
        ADD_FAILURE() << "no error";
    } catch (const QorvExceptSys& e) {
        // The refusal is reported as EINVAL.
        EXPECT_EQ(e.Code, EINVAL);
    }
}

TEST_F(FilesOpenTest, ModeCharacterCreatesOrOpensForWriting)
{
    {
        // Write returns 0 on success, an errno-style result rather than a byte count.
        Files file(Path("a.dat"), 'w', true);
        EXPECT_EQ(file.Write("abc", 3), 0);
    }
    // Unlike mode string "w", which refuses an existing file, the character 'w' opens it again
    // without truncating, so the 3 bytes remain.
    Files again(Path("a.dat"), 'w', true);
    EXPECT_EQ(again.GetLength(), 3u);
}

TEST_F(FilesOpenTest, ReadOnlyFileIsNotOpenedForWriting)
{
    MakeReadOnly(dir.Write("ro.txt", "keep"));
    // All three modes ask for writing; each must fail without touching the contents.
    for (const char* mode : {"r+", "W", "R+"}) {
        Files file;
        EXPECT_FALSE(file.OpenFile(Path("ro.txt"), mode, false, false)) << mode;
    }
    EXPECT_EQ(TempDir::Read(dir / "ro.txt"), "keep");
    Files reader(Path("ro.txt"), "r", false, true);
    EXPECT_TRUE(reader.isOk());
}

TEST_F(FilesOpenTest, CreatesMissingFoldersForWriting)
{
    // With the third argument true the missing folders x and y are made before the file is
    // created.
    Files file(Path("x/y/z.txt"), "W", true, true);
    EXPECT_TRUE(file.isOk());
    EXPECT_TRUE(fs::is_directory(dir / "x/y"));
}

TEST_F(FilesOpenTest, ReadsAndWritesAtOffsets)
{
    Files file(Path("data.bin"), "W+", false, true);
    std::size_t done = 0;
    // The optional out-parameter receives the byte count actually written, here all 6.
    EXPECT_EQ(file.Write("hello ", 6, &done), 0);
    EXPECT_EQ(done, 6u);
    // AddData writes at the current end and returns the offset where its data starts: 6, giving a
    // length of 6 + 5 = 11.
    EXPECT_EQ(file.AddData("world", 5), 6u);
    EXPECT_EQ(file.GetLength(), 11u);
    char buffer[16] = {};
    // Reads 5 bytes starting at offset 6, which is "world".
    EXPECT_EQ(file.Read(buffer, 5, 6, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "world");
    // ReadData returns how many bytes it got: from offset 8 of an 11-byte file only 3 remain,
    // although 16 were asked.
    EXPECT_EQ(file.ReadData(buffer, 16, 8), 3u);  // short at the end of the file
    EXPECT_EQ(std::string(buffer, 3), "rld");
    // An offset past the end gives 0 bytes rather than an error.
    EXPECT_EQ(file.ReadData(buffer, 4, 100), 0u);
    EXPECT_TRUE(file.CloseFile());
    // After closing, the name is cleared and the length reads as 0.
    EXPECT_EQ(file.FileName(), "");
    EXPECT_EQ(file.GetLength(), 0u);
    // Each call on a closed handle fails in its own way: Read with false returns EBADF, Write
    // throws, AddData returns kNoOffset, and a second CloseFile still reports success.
    EXPECT_EQ(file.Read(buffer, 1, 0, nullptr, false), EBADF);
    EXPECT_THROW(file.Write("x", 1), QorvExceptSys);
    EXPECT_EQ(file.AddData("x", 1), Files::kNoOffset);
    EXPECT_TRUE(file.CloseFile());
}

TEST_F(FilesOpenTest, WriteOnReadOnlyHandleReportsTheError)
{
    dir.Write("r.txt", "abc");
    Files file(Path("r.txt"), "r", false, true);
    // Writing through a read-only handle returns EBADF when told not to throw, and the file keeps
    // its contents.
    EXPECT_EQ(file.Write("x", 1, nullptr, false), EBADF);
    EXPECT_EQ(TempDir::Read(dir / "r.txt"), "abc");
}

TEST_F(FilesOpenTest, ConcurrentAppendsNeverInterleave)
{
    constexpr int kRecords = 400;
    constexpr std::size_t kLength = 64;
    // Each thread opens its own handle in "R+s+" mode and appends 400 records of 63 fill letters
    // plus a newline.
    auto appender = [&](char fill, std::vector<std::uint64_t>& offsets) {
        Files file(Path("log.txt"), "R+s+", false, true);
        const std::string record = std::string(kLength - 1, fill) + '\n';
        for (int i = 0; i < kRecords; ++i)
            offsets.push_back(file.AddData(record.data(), record.size()));
    };
    std::vector<std::uint64_t> first, second;
    std::thread a(appender, 'a', std::ref(first));
    std::thread b(appender, 'b', std::ref(second));
    a.join();
    b.join();
    const std::string contents = TempDir::Read(dir / "log.txt");
    // Both threads together must have written 2 * 400 * 64 = 51200 bytes.
    ASSERT_EQ(contents.size(), 2 * kRecords * kLength);
    // Every 64-byte block must be one letter repeated 63 times and a newline, so no record was
    // split by the other thread's bytes.
    for (std::size_t at = 0; at < contents.size(); at += kLength)
        ASSERT_EQ(contents.substr(at, kLength), std::string(kLength - 1, contents[at]) + '\n') << at;
    // Each offset returned by AddData must point at a record of that thread's own letter.
    for (std::uint64_t offset : first)
        EXPECT_EQ(contents[offset], 'a');
    for (std::uint64_t offset : second)
        EXPECT_EQ(contents[offset], 'b');
}

// Another process appends while holding a lock on the end of the file: the
// append through Files must wait, then go after that process's bytes.
TEST_F(FilesOpenTest, AppendWaitsForTheLockAndTakesTheNewEnd)
{
    dir.Write("log.txt", "start\n");
    const int other = open(Path("log.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A zeroed flock with l_len 0 locks from offset 0 to the end of the file and beyond, so the
    // whole append area is held.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_SETLK takes the lock on this descriptor without waiting; it is held by the open file
    // description, not by the process.
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);

    std::atomic<bool> done{false};
    std::uint64_t offset = 0;
    std::thread appender([&] {
        Files file(Path("log.txt"), "r+", false, true);
        offset = file.AddData("thread\n", 7);
        done = true;
    });
    // After 50 ms the appender must still be blocked on the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    // While still holding the lock, the other descriptor writes 6 bytes at offset 6, making the
    // file 12 bytes long before it unlocks.
    ASSERT_EQ(pwrite(other, "other\n", 6, 6), 6);
    lock.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);
    appender.join();
    close(other);
    // The append lands at 12, after "start\n" and "other\n", so the end was taken only after the
    // lock was granted.
    EXPECT_EQ(offset, 12u);
    EXPECT_EQ(TempDir::Read(dir / "log.txt"), "start\nother\nthread\n");
}

TEST_F(FilesOpenTest, OffsetsBeyondTheFileRangeFailCleanly)
{
    Files file(Path("f.bin"), "W+", false, true);
    char buffer[4];
    // An offset near UINT64_MAX cannot be used as a file offset; Read with false returns EOVERFLOW
    // instead of wrapping.
    EXPECT_EQ(file.Read(buffer, sizeof buffer, UINT64_MAX - 1, nullptr, false), EOVERFLOW);
    // ReadData turns the same failure into 0 bytes, and Read with its default throws.
    EXPECT_EQ(file.ReadData(buffer, sizeof buffer, UINT64_MAX), 0u);
    EXPECT_THROW(file.Read(buffer, sizeof buffer, UINT64_MAX), QorvExceptSys);
}

TEST(FilesPathTest, ChangeFileExt)
{
    const struct {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"/srv/d/a.log", "txt", "/srv/d/a.txt"}, {"/srv/d/a.log", ".txt", "/srv/d/a.txt"},
        {"/srv/d/a", "txt", "/srv/d/a.txt"},     {"/srv/d.x/a", "txt", "/srv/d.x/a.txt"},
        {"/srv/d.x/a", "", "/srv/d.x/a"},        {"/srv/d/a.b.c", "", "/srv/d/a.b"},
        {"/srv/d/a.log", ".", "/srv/d/a"},       {"a.log", "eml", "a.eml"},
    };
    // A leading dot on the extension is optional, and a dot in a folder name is not an extension.
    // An empty extension drops only the last one, so "a.b.c" becomes "a.b", and "." removes it
    // entirely.
    for (const auto& c : cases)
        EXPECT_EQ(Files::ChangeFileExt(c.path, c.ext), c.expected) << c.path << " " << c.ext;
}

TEST(FilesPathTest, SplitsAndJoins)
{
    EXPECT_EQ(Files::ExtractFileName("/srv/a/b/c.txt"), "c.txt");
    EXPECT_EQ(Files::ExtractFileName("c.txt"), "c.txt");
    // A path ending in a separator has an empty file name.
    EXPECT_EQ(Files::ExtractFileName("/srv/a/b/"), "");
    // The second argument chooses whether the trailing separator is kept, and "./" and "x/.." are
    // resolved before splitting.
    EXPECT_EQ(Files::ExtractFilePath("/srv/a/b/c.txt", true, true), "/srv/a/b/");
    EXPECT_EQ(Files::ExtractFilePath("/srv/a/b/c.txt", false, true), "/srv/a/b");
    EXPECT_EQ(Files::ExtractFilePath("c.txt", true, true), "");
    EXPECT_EQ(Files::ExtractFilePath("/srv/a/./x/../c.txt"), "/srv/a/");
    // Doubled separators and ".." are collapsed while the trailing separator is kept, and relative
    // names are resolved against the current folder.
    EXPECT_EQ(Files::ExpandFileName("/srv/a//b/../c/"), "/srv/a/c/");
    EXPECT_EQ(Files::ExpandFileName("rel/x"), (fs::current_path() / "rel/x").string());
    EXPECT_EQ(Files::ExpandFileName("", false), "");
    // An empty name gives "" when told not to throw, and otherwise error 705 whose argument is the
    // current folder with a separator appended.
    ExpectFileError([] { Files::ExpandFileName(""); }, 705, fs::current_path().string() + "/");
    EXPECT_EQ(Files::StripTrailDirSep("/srv/a/b/"), "/srv/a/b");
    EXPECT_EQ(Files::StripTrailDirSep("/srv/a/b"), "/srv/a/b");
    EXPECT_EQ(Files::StripTrailDirSep(""), "");
    EXPECT_EQ(Files::IncludeTrailDirSep("/a"), "/a/");
    EXPECT_EQ(Files::IncludeTrailDirSep(""), "");
}

// Sizes are whole kilobytes rounded down (2047 gives 1 Kb). From 1 Gb upward the text is gigabytes
// plus the remaining kilobytes: 3 << 29 bytes is 1 Gb and 536870912 bytes, that is 524288 Kb.
TEST(FilesSizeTest, AsString)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Kb"},
        {2048, "2 Kb"},
        {2047, "1 Kb"},
        {(std::uint64_t{3} << 29), "1 Gb + 524288 Kb"},
        {(std::uint64_t{1} << 30), "1 Gb + 0 Kb"},
        {(std::uint64_t{0x7FFFFFFF} << 30) + 1024, "2147483647 Gb + 1 Kb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Files::AsString(
                      qvULonglong(static_cast<std::uint32_t>(c.bytes), static_cast<std::uint32_t>(c.bytes >> 32))),
                  c.text);
    try {
        // A high half of 0x20000000 is 2^61 bytes, or 2^31 Gb, one more than the largest accepted
        // count of 2147483647 Gb, so error 12 is raised.
        Files::AsString(qvULonglong(0, 0x20000000u));
        FAIL();
    } catch (const QorvExceptBaseArg& e) {
        EXPECT_EQ(e.Code, 12);
        EXPECT_EQ(e.Pos.Function, "Files::AsString");
    }
}

TEST(FilesTimeTest, FileTimeToQorvTimeGivesUniversalTime)
{
    // Time zero maps to 19700101 at time 0, with no local offset applied.
    const qorvDate::QorvDateTime epoch = Files::FileTimeToQorvTime({0, 0});
    EXPECT_EQ(epoch.Date(), 19700101);
    EXPECT_EQ(epoch.Time(), 0);
    // 1711846800 seconds is 01:00:00 UTC on 2024-03-31, read back as time 10000. The 999999999
    // nanoseconds are dropped rather than rounded up to the next second.
    const qorvDate::QorvDateTime spring = Files::FileTimeToQorvTime({1711846800, 999999999});
    EXPECT_EQ(spring.Date(), 20240331);
    EXPECT_EQ(spring.Time(), 10000);
    // A second count far beyond the supported dates raises QorvExceptBase.
    EXPECT_THROW(Files::FileTimeToQorvTime({std::time_t{400000000000}, 0}), QorvExceptBase);
}

}  // namespace
