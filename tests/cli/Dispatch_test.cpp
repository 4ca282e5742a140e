/*
 * Checks top-level dispatch: --help names every registered command, and a missing or unknown
 * command is a usage error with status 2.
 */
#include "cli/Command.h"

#include "RunCli.h"

#include <gtest/gtest.h>

namespace {

using testsupport::RunCli;

TEST(Dispatch, HelpListsEveryCommand)
{
    const auto r = RunCli({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const cli::Command& command : cli::Commands())
        EXPECT_NE(r.out.find(command.name), std::string::npos) << command.name;
}

TEST(Dispatch, NoCommandOrUnknownCommandIsAUsageError)
{
    EXPECT_EQ(RunCli({}).status, 2);
    const auto r = RunCli({"frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown command 'frobnicate'"), std::string::npos);
}

}  // namespace
