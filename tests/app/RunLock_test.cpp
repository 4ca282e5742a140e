/*
 * Tests of the per-folder run lock. While one RunLock holds a folder, another RunLock in that
 * folder reports not held, and other folders are not affected. The lock ends with its holder, even
 * when the holding process is killed, and the lock file stays behind.
 */
#include "app/RunLock.h"

#include "platform/PlatformError.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

TEST(RunLock, OneHolderPerFolderUntilItGoes)
{
    TempDir dir;
    TempDir other;
    {
        app::RunLock first(dir.Path().string());
        ASSERT_TRUE(first.Held());
        EXPECT_FALSE(app::RunLock(dir.Path().string()).Held());
        EXPECT_TRUE(app::RunLock(other.Path().string()).Held());
    }
    EXPECT_TRUE(app::RunLock(dir.Path().string()).Held());
    // Releasing the lock leaves the file in place; only the hold ends.
    EXPECT_TRUE(std::filesystem::exists(dir / app::RunLock::kFileName));
}

TEST(RunLock, AKilledHolderLeavesNoStaleLock)
{
    TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        app::RunLock lock(dir.Path().string());
        const char held = lock.Held() ? 'y' : 'n';
        [[maybe_unused]] const auto written = write(ready[1], &held, 1);
        // Waits here until it is killed, so the lock is never released in code.
        pause();  // killed here, destructor never runs
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    // The child, a separate process, holds the lock.
    EXPECT_FALSE(app::RunLock(dir.Path().string()).Held());

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // Once the holder is dead, the lock is free at once.
    EXPECT_TRUE(app::RunLock(dir.Path().string()).Held());
}

TEST(RunLock, FolderThatCannotHoldTheFileIsAnError)
{
    TempDir dir;
    EXPECT_THROW(app::RunLock((dir / "no-such-folder").string()), platform::Error);
}

}  // namespace
