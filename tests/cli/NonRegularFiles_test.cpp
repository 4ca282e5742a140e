// The file commands on what is not a regular file: a FIFO would block them in
// open() until some writer came, and a folder made "settings check" abort.
// Each ends at once with a message and status 1.
#include "RunCli.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using testsupport::RunCli;

class NonRegularFiles : public testing::TestWithParam<std::vector<std::string>> {
protected:
    NonRegularFiles() { ::mkfifo((dir_.Path() / "fifo").c_str(), 0600); }

    // The arguments with FILE replaced by the FIFO and DIR by a folder.
    std::vector<std::string> Args() const
    {
        std::vector<std::string> args = GetParam();
        for (std::string& arg : args) {
            if (arg == "FIFO")
                arg = (dir_.Path() / "fifo").string();
            else if (arg == "DIR")
                arg = dir_.Path().string();
        }
        return args;
    }

    testsupport::TempDir dir_;
};

TEST_P(NonRegularFiles, EndWithAMessageAndStatusOne)
{
    const auto result = RunCli(Args());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(dir_.Path().string()), std::string::npos) << "names the file: " << result.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, NonRegularFiles,
                         testing::Values(std::vector<std::string>{"settings", "check", "FIFO"},
                                         std::vector<std::string>{"settings", "check", "DIR"},
                                         std::vector<std::string>{"settings", "decode", "FIFO"},
                                         std::vector<std::string>{"settings", "decode", "DIR"},
                                         std::vector<std::string>{"mail", "parse", "FIFO"},
                                         std::vector<std::string>{"mail", "parse", "DIR"}));

}  // namespace
