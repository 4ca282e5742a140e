/*
 * Runs each posted task later, as a queued call on this object.
 */
#include "gui/QtDispatcher.h"

namespace gui {

void QtDispatcher::Post(std::function<void()> task)
{
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

}  // namespace gui
