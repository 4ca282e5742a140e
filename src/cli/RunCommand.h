#pragma once

#include "app/Worker.h"
#include "cli/Command.h"

namespace cli {

// "vendalorn-cli run" with the given workers: the command itself passes the
// program's own (workers::MakeWorkerFactory); tests pass scripted ones.
int RunAgent(const Invocation& invocation, app::WorkerFactory& workers);

}  // namespace cli
