// The journal across kills, power losses and torn writes.

#include "app/Journal.h"
#include "platform/PlatformError.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Entries = std::set<std::string>;

// Reads the whole file as raw bytes, so a test can compare its size before and after a rewrite.
std::string Content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Appends bytes behind the journal's back, putting a torn or damaged record at the end of the file
// for the next open to meet.
void AppendRaw(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(Journal, EntriesOfAnyBytesSurviveTheNextRun)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "journal").string();
    // The entry holds a newline, a tab, a control byte, a colon and a percent sign, so the record
    // format must carry any bytes without splitting on them.
    const std::string odd = "user@host:110 uid 100%\n\t\x01 end";
    {
        app::Journal journal(path, "boot-a");
        journal.Add("plain");
        journal.Add(odd);
        journal.Add("gone");
        // An entry added and then removed must not come back when the file is read again.
        journal.Remove("gone");
    }
    app::Journal again(path, "boot-a");
    EXPECT_EQ(again.Entries(), (Entries{"plain", odd}));
}

TEST(Journal, ATornOrDamagedLastRecordIsCutOffAndLaterRecordsCount)
{
    // Four tails, each a different bad last record written after a synced one.
    for (const std::string& tail : {std::string("+ boot-a half"), std::string("+ boot-a x 0123456789abcdef\n"),
                                    std::string("\n"), std::string("garbage\x01\x02")}) {
        SCOPED_TRACE(tail);
        testsupport::TempDir dir;
        const std::string path = (dir / "journal").string();
        {
            app::Journal journal(path, "boot-a");
            journal.Add("first");
            // The sync makes "first" trusted, whatever is appended after it.
            journal.Sync();
        }
        AppendRaw(path, tail);
        {
            app::Journal journal(path, "boot-a");
            EXPECT_EQ(journal.Entries(), Entries{"first"});
            journal.Add("second");
        }
        // The third open expects both entries, so a record added after a bad tail is still read:
        // the tail does not stay in front of it.
        app::Journal again(path, "boot-a");
        EXPECT_EQ(again.Entries(), (Entries{"first", "second"}));
    }
}

TEST(Journal, RecordsAfterTheLastSyncOfAnEarlierBootAreNotTrusted)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "journal").string();
    {
        app::Journal journal(path, "boot-a");
        journal.Add("synced");
        journal.Sync();
        journal.Add("unsynced");
    }
    {
        // A kill: the same boot, whatever was written is there.
        app::Journal killed(path, "boot-a");
        EXPECT_EQ(killed.Entries(), (Entries{"synced", "unsynced"}));
    }
    {
        // A power loss: the unsynced record may stand for files that are gone.
        app::Journal rebooted(path, "boot-b");
        // Under another boot name, only what came before the last sync of the earlier boot is
        // kept.
        EXPECT_EQ(rebooted.Entries(), Entries{"synced"});
        rebooted.Sync();  // a later mark must not make it trusted
    }
    // Even after boot-b synced, boot-a's unsynced record stays untrusted for a third boot.
    app::Journal later(path, "boot-c");
    EXPECT_EQ(later.Entries(), Entries{"synced"});
}

TEST(Journal, RetainWritesTheFileAnew)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "journal").string();
    app::Journal journal(path, "boot-a");
    for (const char* entry : {"a1", "a2", "b1"})
        journal.Add(entry);
    const std::size_t before = Content(path).size();
    // Retain keeps the entries for which the predicate is true and rewrites the file, so the file
    // gets shorter.
    journal.Retain([](const std::string& entry) { return entry != "a1"; });
    EXPECT_EQ(journal.Entries(), (Entries{"a2", "b1"}));
    EXPECT_LT(Content(path).size(), before);
    journal.Add("c1");
    EXPECT_EQ(app::Journal(path, "boot-a").Entries(), (Entries{"a2", "b1", "c1"}));
    // The retained entries count as synced for another boot, while c1, added after the rewrite
    // without a sync, does not.
    EXPECT_EQ(app::Journal(path, "boot-b").Entries(), (Entries{"a2", "b1"})) << "c1 came after the mark";
    // The rewrite leaves no temporary or spare file beside the journal.
    EXPECT_EQ(testsupport::TempDir::FilesBelow(dir.Path()), std::vector<std::string>{"journal"});
}

TEST(Journal, AFileThatCannotBeWrittenIsAnError)
{
    testsupport::TempDir dir;
    // The parent folder does not exist, yet the constructor does not throw; only the first write
    // does.
    app::Journal journal((dir / "missing" / "journal").string(), "boot-a");
    EXPECT_THROW(journal.Add("entry"), platform::Error);
    journal.Sync();  // nothing was written: nothing to flush
    // The journal never creates missing folders.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
