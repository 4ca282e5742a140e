#pragma once

#include "app/UiDispatcher.h"

#include <QObject>

namespace gui {

// The UI dispatcher of the Qt front-end: a posted task becomes a queued call
// on this object, so it runs on the GUI thread, in order, from the event loop
// (also from the nested loop of a modal dialog). Tasks still queued when the
// object goes are dropped with it.
class QtDispatcher final : public QObject, public app::UiDispatcher {
    Q_OBJECT

public:
    QtDispatcher() = default;

    void Post(std::function<void()> task) override;
};

}  // namespace gui
