#pragma once

#include "app/Worker.h"
#include "cli/Command.h"

#include <memory>

namespace cli {

// "vendalorn-cli run" with the given workers: the command itself passes the
// program's own (RunWorkerFactory); tests pass scripted ones.
int RunAgent(const Invocation& invocation, app::WorkerFactory& workers);

// The receive and send workers of a headless run.
std::unique_ptr<app::WorkerFactory> RunWorkerFactory();

}  // namespace cli
