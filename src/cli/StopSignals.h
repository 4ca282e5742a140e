#pragma once

#include <csignal>

namespace cli {

// Catches SIGINT and SIGTERM (stop) and SIGUSR1 (a cycle now) while it
// lives: the handler only notes the signal and writes a byte to wakeFd, so
// the event loop wakes and the program acts on its own thread. The previous
// handlers come back afterwards. One instance at a time.
class StopSignals {
public:
    explicit StopSignals(int wakeFd);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Received() const;
    // True once for each SIGUSR1 received since the last call (several
    // before a call count as one).
    bool TakeCycleRequest();

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    struct sigaction previousUsr1_ {};
};

}  // namespace cli
