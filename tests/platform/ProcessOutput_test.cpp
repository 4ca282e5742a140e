/*
 * Tests platform::FirstOutputLine, which runs an argument vector, waits up to a given time and
 * returns the first line the program prints. One test covers programs that outlive the limit,
 * whether silent, already done writing, or with output closed, and then checks the process was
 * killed; the other covers a normal run and the default limit.
 */
#include "platform/ProcessOutput.h"

#include "TempDir.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A program that never ends is killed, also one that has already written
// its line or closed its output; the error says what happened.
TEST(FirstOutputLine, AProgramThatDoesNotEndIsStoppedWithAClearError)
{
    testsupport::TempDir dir;
    const std::string pidFile = (dir / "pid").string();
    // exec keeps the shell's process id, so the id written by the third script is that of the
    // sleep that must be killed; that script closes its output first so the end of output cannot
    // be taken as the program's end.
    const std::string hangers[] = {"exec sleep 60", "echo pw; exec sleep 60",
                                   "exec >&-; echo $$ > " + pidFile + "; exec sleep 60"};
    for (const std::string& script : hangers) {
        SCOPED_TRACE(script);
        try {
            platform::FirstOutputLine({"sh", "-c", script}, 300ms);
            ADD_FAILURE() << "no error";
        } catch (const platform::Error& e) {
            // The message names argv[0] and the limit in milliseconds.
            EXPECT_EQ(e.Message(), "sh did not end within 300 ms and was stopped");
        }
    }
    std::ifstream written(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(written >> pid);
    // Signal 0 only tests whether the process id still exists.
    EXPECT_NE(::kill(pid, 0), 0) << "the program is gone";
}

TEST(FirstOutputLine, AProgramThatEndsInTimeGivesItsLine)
{
    // The sleep makes the call wait for output; only the text before the first newline comes back,
    // and the unterminated "rest" is dropped.
    EXPECT_EQ(platform::FirstOutputLine({"sh", "-c", "sleep 0.1; printf 'pw\\nrest'"}, 10s), "pw");
    EXPECT_EQ(platform::kOutputTimeout, 30s);
}

}  // namespace
