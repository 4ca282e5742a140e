/*
 * Installs handlers that only set a flag and write one byte to the wake descriptor, both
 * async-signal-safe steps. The handlers' state lives in file-level variables because a handler
 * cannot reach an instance.
 */
#include "cli/StopSignals.h"

#include <unistd.h>

namespace cli {

namespace {

volatile std::sig_atomic_t received = 0;
volatile std::sig_atomic_t cycleRequested = 0;
// The handlers read this, so it is set before they are installed and cleared only after the
// earlier handlers are put back.
volatile int wakeFdForHandler = -1;

void Wake()
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakeFdForHandler, &byte, 1);
}

extern "C" void OnStopSignal(int)
{
    received = 1;
    Wake();
}

extern "C" void OnCycleSignal(int)
{
    cycleRequested = 1;
    Wake();
}

}  // namespace

StopSignals::StopSignals(int wakeFd)
{
    // Clears flags that an earlier instance may have left set, before any handler can run.
    received = 0;
    cycleRequested = 0;
    wakeFdForHandler = wakeFd;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
    action.sa_handler = OnCycleSignal;
    sigaction(SIGUSR1, &action, &previousUsr1_);
}

StopSignals::~StopSignals()
{
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGUSR1, &previousUsr1_, nullptr);
    wakeFdForHandler = -1;
}

bool StopSignals::Received() const
{
    return received != 0;
}

bool StopSignals::TakeCycleRequest()
{
    if (cycleRequested == 0)
        return false;
    cycleRequested = 0;
    return true;
}

}  // namespace cli
