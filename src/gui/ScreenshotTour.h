#pragma once

#include <QString>

#include <iosfwd>

class QWidget;

namespace gui {

class Frontend;

// Pictures of the program for its documentation. When the environment
// variable names a folder, the program walks through its windows by itself:
// it opens the about box and the schedule dialog (cancelled), then starts a
// cycle, and saves each window with QWidget::grab() as about.png,
// schedule.png and main-window.png in that folder; then it closes the main
// window, which ends the program (a cycle still running is stopped).
class ScreenshotTour {
public:
    static constexpr const char* kVariable = "VENDALORN_SCREENSHOTS";

    ScreenshotTour(Frontend& frontend, const QString& folder, std::ostream& err);

    // A picture could not be saved.
    bool Failed() const { return failed_; }

private:
    void Run();
    // Saves the modal dialog that is open after the delay, then closes it.
    void GrabNextDialog(const QString& name);
    void Save(QWidget& window, const QString& name);

    Frontend& frontend_;
    const QString folder_;
    std::ostream& err_;
    bool failed_ = false;
};

}  // namespace gui
