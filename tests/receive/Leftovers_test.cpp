// What an agent killed while storing leaves, cleared up at the next start.

#include "receive/Leftovers.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Entries = std::set<std::string>;
using testsupport::TempDir;

// Path builds a name under dir and Files lists what lies below dir/in. The journal sits in its own
// directory, so it never shows up among the files the clear-up scans or the test compares.
struct LeftoverFixture {
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> Files() const { return TempDir::FilesBelow(dir / "in"); }

    TempDir dir;
    TempDir journalDir;
    std::string journalPath = (journalDir / "journal").string();
};

// Each case leaves two part files and a journal entry naming both renames, as a killed agent
// would, then runs the clear-up through a new Journal opened on the same file.
TEST(Leftovers, RenamesCutShortAreFinishedOrUndoneAsAWhole)
{
    // secondTaken means finishing would overwrite another message's file, so that case expects the
    // whole entry to be undone rather than finished.
    struct Case {
        const char* name;
        bool firstRenamed;  // the first file is under its final name already
        bool secondTaken;   // another file has taken the second final name meanwhile
        std::vector<std::string> files;
        bool recorded;  // the message counts as stored
    };
    // In "second name taken" the first file already sits at m.sub, yet only the other message's
    // m.txt remains: the rename already done is undone as well, so no half message is left behind.
    for (const Case& c : {Case{"none renamed", false, false, {"m.sub", "m.txt"}, true},
                          Case{"one renamed", true, false, {"m.sub", "m.txt"}, true},
                          Case{"second name taken", true, true, {"m.txt"}, false}}) {
        SCOPED_TRACE(c.name);
        LeftoverFixture f;
        const std::string sub = f.Path("in/m.sub");
        const std::string txt = f.Path("in/m.txt");
        const std::string tmpSub = f.Path("in/.vendalorn-1-1-1.part");
        const std::string tmpTxt = f.Path("in/.vendalorn-1-2-2.part");
        f.dir.Write("in/.vendalorn-1-1-1.part", "subject");
        f.dir.Write("in/.vendalorn-1-2-2.part", "body");
        if (c.firstRenamed)
            std::filesystem::rename(tmpSub, sub);
        if (c.secondTaken)
            f.dir.Write("in/m.txt", "another message");
        {
            // The inner scope destroys this Journal before the next one opens, so only the file on
            // disk carries the entry over, as after a killed agent.
            app::Journal journal(f.journalPath, "boot");
            journal.Add(receive::PendingEntry("server message-7", {{tmpSub, sub}, {tmpTxt, txt}}));
        }

        app::Journal journal(f.journalPath, "boot");
        // The second argument lists the inbox directories to scan, the third the foreign roots,
        // empty here.
        receive::ClearUpAfterDeadAgents(journal, {f.Path("in")}, {});

        EXPECT_EQ(f.Files(), c.files);
        if (c.recorded) {
            EXPECT_EQ(TempDir::Read(sub), "subject");
            EXPECT_EQ(TempDir::Read(txt), "body");
        } else {
            EXPECT_EQ(TempDir::Read(txt), "another message");
        }
        // The entry survives only when the message was finished; an undone message is forgotten.
        EXPECT_EQ(journal.Entries(), c.recorded ? Entries{"server message-7"} : Entries{});
        // A third Journal read from the file agrees, so the outcome is on disk and not only held
        // in memory.
        EXPECT_EQ(app::Journal(f.journalPath, "boot").Entries(), journal.Entries());
    }
}

TEST(Leftovers, TemporaryFilesOfDeadProcessesGo)
{
    // A process that has ended: its number is free (until reused).
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    // The test's parent is still running, so its number stands for a live agent.
    const std::string alive = std::to_string(::getppid());

    LeftoverFixture f;
    // Only the dead process's ".part" names go. keep.part, the live process's file and the dead
    // process's ".txt" file stay. Under foreign, the file two directories below the root goes,
    // while the one four directories down is kept.
    for (const std::string& name :
         {"in/.vendalorn-" + dead + "-1-5.part", "in/.vendalorn-" + alive + "-1-5.part", std::string("in/keep.part"),
          "in/.vendalorn-" + dead + "-1-5.txt", "foreign/2024/03/.vendalorn-" + dead + "-2-9.part",
          "foreign/2024/03/05/x/.vendalorn-" + dead + "-2-9.part"})
        f.dir.Write(name, "x");

    app::Journal journal(f.journalPath, "boot");
    receive::ClearUpAfterDeadAgents(journal, {f.Path("in")}, {f.Path("foreign")});

    // Process numbers of different lengths sort either way round.
    EXPECT_THAT(TempDir::FilesBelow(f.dir.Path()),
                testing::UnorderedElementsAre("foreign/2024/03/05/x/.vendalorn-" + dead + "-2-9.part",
                                              "in/.vendalorn-" + alive + "-1-5.part",
                                              "in/.vendalorn-" + dead + "-1-5.txt", "in/keep.part"));
}

}  // namespace
