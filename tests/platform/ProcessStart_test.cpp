/*
 * Tests SplitProcessName, which cuts a command string into a folder ending in a slash, a file name
 * and space-separated parameters, and StartProcess, which launches such a command in the program's
 * own folder without waiting. Splitting looks at the file system: an existing program decides
 * where the file name ends, otherwise the names in the table decide it.
 */
#include "platform/ProcessStart.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using platform::ProcessCall;
using platform::SplitProcessName;

TEST(SplitProcessName, ByExtensionWhenNoSuchFileExists)
{
    struct Case {
        std::string name;
        ProcessCall expected;
    };
    for (const Case& c : {
             // The double space before "a" still yields one parameter, and a dot in a folder name
             // such as a.b does not end the file name there.
             Case{"/srv/absent/Tools/import.exe -q -s", {"/srv/absent/Tools/", "import.exe", {"-q", "-s"}}},
             Case{"/srv/absent/run.sh", {"/srv/absent/", "run.sh", {}}},
             Case{"/srv/absent/noext", {"/srv/absent/", "noext", {}}},
             Case{"relative/x.cmd  a", {"relative/", "x.cmd", {"a"}}},
             Case{"/srv/absent/a.b/tool", {"/srv/absent/a.b/", "tool", {}}},
         }) {
        SCOPED_TRACE(c.name);
        const ProcessCall call = SplitProcessName(c.name);
        EXPECT_EQ(call.Folder, c.expected.Folder);
        EXPECT_EQ(call.File, c.expected.File);
        EXPECT_EQ(call.Parameters, c.expected.Parameters);
    }
}

TEST(SplitProcessName, AnExistingProgramTakesParametersWithDotsAndSlashes)
{
    testsupport::TempDir dir;
    // The file only has to exist; it is not made executable for the split.
    dir.Write("My Tools/import", "#!/bin/sh\n");
    const std::string folder = (dir / "My Tools").string() + "/";

    // The folder contains a space and the parameters contain dots and slashes, yet the existing
    // file fixes the split after "import".
    const ProcessCall call = SplitProcessName(folder + "import -f /srv/data/in.txt");

    EXPECT_EQ(call.Folder, folder);
    EXPECT_EQ(call.File, "import");
    EXPECT_EQ(call.Parameters, (std::vector<std::string>{"-f", "/srv/data/in.txt"}));
}

TEST(StartProcess, RunsAnExecutableInItsFolderWithItsParameters)
{
    testsupport::TempDir dir;
    // The script writes its working folder and arguments to a temporary file and renames it, so
    // out.txt appears only once it is complete.
    const auto script =
        dir.Write("bin/record.sh", "#!/bin/sh\npwd > \"$1.tmp\"\necho \"$@\" >> \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\n");
    // Execute permission lets the script be run directly.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string out = (dir / "out.txt").string();

    platform::StartProcess(script.string() + " " + out + " second");

    // StartProcess does not wait, so the test polls for up to 20 seconds for the output file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(out));
    // pwd shows the script's own bin folder, followed by the two parameters.
    EXPECT_EQ(testsupport::TempDir::Read(out), (dir / "bin").string() + "\n" + out + " second\n");
}

TEST(StartProcess, MissingFileIsNotReported)
{
    // Neither a program that does not exist nor an empty command raises.
    EXPECT_NO_THROW(platform::StartProcess("/srv/absent/folder/tool.exe -x"));
    EXPECT_NO_THROW(platform::StartProcess(""));
}

}  // namespace
