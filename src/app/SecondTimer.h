#pragma once

namespace app {

// The controller's one-second timer. The front-end owns the real timer and,
// while it is enabled, calls the controller's timNextConnectTimer once a
// second on the UI thread. Switching it on starts a fresh second (the first
// event comes a full second later); switching it on while it runs changes
// nothing.
class SecondTimer {
public:
    virtual ~SecondTimer() = default;
    virtual void SetEnabled(bool enabled) = 0;
};

}  // namespace app
