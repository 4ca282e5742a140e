/*
 * Wraps a precise one-second QTimer whose timeouts call the stored tick handler; while no handler
 * is set, ticks do nothing.
 */
#include "gui/QtSecondTimer.h"

namespace gui {

QtSecondTimer::QtSecondTimer()
{
    timer_.setInterval(1000);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (tick_)
            tick_();
    });
}

void QtSecondTimer::SetEnabled(bool enabled)
{
    if (!enabled)
        timer_.stop();
    else if (!timer_.isActive())
        timer_.start();
}

void QtSecondTimer::SetTickHandler(std::function<void()> tick)
{
    tick_ = std::move(tick);
}

}  // namespace gui
