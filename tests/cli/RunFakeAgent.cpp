// vendalorn-cli's run command with scripted workers, for tests that need a
// real process (signals, a second agent).
//
// Usage: cli_run_fake_agent RECEIVE SEND [run options...]
// RECEIVE and SEND give each worker's step per server, one letter each:
// f finish, x fail, w warn, a abandon, t throw, h hang until stopped ("-": all finish).

#include "cli/RunCommand.h"

#include "../app/FakeWorkers.h"

#include <iostream>

namespace {

std::vector<apptest::Step> ParseSteps(const std::string& letters)
{
    std::vector<apptest::Step> steps;
    for (const char letter : letters) {
        switch (letter) {
        case 'f':
            steps.push_back(apptest::Step::Finish);
            break;
        case 'x':
            steps.push_back(apptest::Step::Fail);
            break;
        case 'w':
            steps.push_back(apptest::Step::Warn);
            break;
        case 'a':
            steps.push_back(apptest::Step::Abandon);
            break;
        case 't':
            steps.push_back(apptest::Step::Throw);
            break;
        case 'h':
            steps.push_back(apptest::Step::Hang);
            break;
        default:
            break;
        }
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: cli_run_fake_agent RECEIVE SEND [run options...]\n";
        return 2;
    }
    apptest::FakeWorkerFactory workers;
    workers.receive.steps = ParseSteps(argv[1]);
    workers.send.steps = ParseSteps(argv[2]);
    const cli::Invocation invocation{{argv + 3, argv + argc}, std::cin, std::cout, std::cerr};
    return cli::RunAgent(invocation, workers);
}
