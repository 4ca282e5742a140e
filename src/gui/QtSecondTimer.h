#pragma once

#include "app/SecondTimer.h"

#include <QTimer>

#include <functional>

namespace gui {

// The controller's one-second timer on a QTimer of the GUI thread. Switching
// it on starts a fresh second; switching it on while it runs changes nothing.
class QtSecondTimer final : public app::SecondTimer {
public:
    QtSecondTimer();

    void SetEnabled(bool enabled) override;
    // What runs every second while the timer is enabled.
    void SetTickHandler(std::function<void()> tick);
    bool IsEnabled() const { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> tick_;
};

}  // namespace gui
