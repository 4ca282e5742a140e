#pragma once

#include "app/Worker.h"
#include "cli/Command.h"

#include <iosfwd>
#include <memory>

namespace cli {

// "vendalorn-cli run" with the given workers: the command itself passes the
// program's own (RunWorkerFactory); tests pass scripted ones.
int RunAgent(const Invocation& invocation, app::WorkerFactory& workers);

// The receive and send workers of a headless run; with trace set, the
// protocol dialogue of every connection goes there, masked.
std::unique_ptr<app::WorkerFactory> RunWorkerFactory(std::ostream* trace = nullptr);

}  // namespace cli
