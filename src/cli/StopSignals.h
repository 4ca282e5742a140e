#pragma once

#include <csignal>

namespace cli {

// Catches SIGINT and SIGTERM while it lives: the handler only notes the
// signal and writes a byte to wakeFd, so the event loop wakes and the program
// shuts down on its own thread. The previous handlers come back afterwards.
// One instance at a time.
class StopSignals {
public:
    explicit StopSignals(int wakeFd);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Received() const;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

}  // namespace cli
