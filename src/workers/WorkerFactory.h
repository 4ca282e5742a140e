#pragma once

#include "app/Worker.h"

#include <iosfwd>
#include <memory>

namespace workers {

// The real receive and send workers, for both front-ends; tests pass
// scripted ones to the controller instead. With trace set, the protocol
// dialogue of every connection goes there, masked.
std::unique_ptr<app::WorkerFactory> MakeWorkerFactory(std::ostream* trace = nullptr);

}  // namespace workers
