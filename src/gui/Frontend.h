#pragma once

#include "app/Clock.h"
#include "app/Controller.h"
#include "app/Worker.h"
#include "gui/AboutBox.h"
#include "gui/MainWindow.h"
#include "gui/QtDispatcher.h"
#include "gui/QtSecondTimer.h"
#include "gui/ScheduleDialog.h"

#include <functional>
#include <memory>

namespace gui {

// The whole front-end of one run, made in the program's start-up order: the
// controller (which loads the settings and throws what that throws), the main
// window's first schedule, the about box and the schedule dialog; the menu
// actions are bound to the controller's commands. Destroying it stops a
// running cycle and joins its workers before the window goes.
class Frontend {
public:
    Frontend(app::WorkerFactory& workers, const app::Clock& clock,
             bool useTray = QSystemTrayIcon::isSystemTrayAvailable());
    ~Frontend();
    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;

    TfrmMain& MainWindow() { return frmMain_; }
    TfrmAbout& AboutBox() { return *frmAbout_; }
    TfrmConnStarting& ScheduleDialog() { return *frmConnStarting_; }
    TdmDataModule& Controller() { return *controller_; }
    QtSecondTimer& Timer() { return timer_; }

private:
    void BindActions();
    // Runs a command of the menu or the timer; an error it raises is shown in
    // an error box and the program goes on.
    void Command(const std::function<void()>& command);

    QtDispatcher dispatcher_;
    QtSecondTimer timer_;
    TfrmMain frmMain_;
    std::unique_ptr<TdmDataModule> controller_;
    std::unique_ptr<TfrmAbout> frmAbout_;
    std::unique_ptr<TfrmConnStarting> frmConnStarting_;
    bool showingError_ = false;
};

}  // namespace gui
