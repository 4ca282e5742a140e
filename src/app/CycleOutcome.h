#pragma once

#include "app/Clock.h"

#include <string>
#include <vector>

namespace app {

// How a connection cycle ended: when, and for each configured server, in the
// order of the settings, the last error a worker reported on the status line
// while working on it.
struct CycleOutcome {
    struct Server {
        std::string Name;   // the host, as configured
        std::string Error;  // empty: no worker reported an error
    };

    LocalTime End;
    std::vector<Server> Servers;

    int FailedServers() const;
};

}  // namespace app
