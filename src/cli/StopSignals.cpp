#include "cli/StopSignals.h"

#include <unistd.h>

namespace cli {

namespace {

volatile std::sig_atomic_t received = 0;
volatile int wakeFdForHandler = -1;

extern "C" void OnStopSignal(int)
{
    received = 1;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakeFdForHandler, &byte, 1);
}

}  // namespace

StopSignals::StopSignals(int wakeFd)
{
    received = 0;
    wakeFdForHandler = wakeFd;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
}

StopSignals::~StopSignals()
{
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    wakeFdForHandler = -1;
}

bool StopSignals::Received() const
{
    return received != 0;
}

}  // namespace cli
