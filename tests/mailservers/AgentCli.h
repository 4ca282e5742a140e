#pragma once

#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

// vendalorn-cli run in an agent folder as an operator would, for the tests
// that drive the whole program against the private mail servers. The test's
// build names the program in VENDALORN_CLI.
class AgentCli {
public:
    explicit AgentCli(std::filesystem::path work) : work_(std::move(work)) {}

    // The exit status of `vendalorn-cli arguments`; standard output goes to
    // cli.out and standard error to cli.err in the agent folder.
    int Run(const std::string& arguments) const
    {
        const std::string command =
            "cd '" + work_.string() + "' && timeout 120 '" VENDALORN_CLI "' " + arguments + " >cli.out 2>cli.err";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Output() const { return testsupport::TempDir::Read(work_ / "cli.out"); }
    std::string Errors() const { return testsupport::TempDir::Read(work_ / "cli.err"); }

    std::string Log() const
    {
        const std::filesystem::path log = work_ / "Vendalorn.Log";
        return std::filesystem::exists(log) ? testsupport::TempDir::Read(log) : std::string();
    }

    // Everything the last run said, for a failing assertion's message.
    std::string Diagnosis() const { return Output() + Errors() + "\nLog:\n" + Log(); }

private:
    std::filesystem::path work_;
};
