/*
 * Saves pictures of the about box, the schedule dialog and the main window into a folder, driving
 * the window's own actions on timers. Each dialog grab is queued before the action that opens its
 * modal dialog, because that action returns only when the dialog closes. The timer fires inside
 * the dialog's loop, saves the active modal widget and rejects it, and the next step then runs. A
 * missing dialog or a failed save sets failed_ and is reported on err.
 */
#include "gui/ScreenshotTour.h"

#include "gui/Frontend.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <ostream>

namespace gui {

namespace {

// Time for a window to be laid out and painted, and for a cycle to get going.
constexpr int kSettleMs = 800;
constexpr int kCycleMs = 1500;

}  // namespace

ScreenshotTour::ScreenshotTour(Frontend& frontend, const QString& folder, std::ostream& err)
    : frontend_(frontend), folder_(folder), err_(err)
{
    QTimer::singleShot(kSettleMs, [this] { Run(); });
}

void ScreenshotTour::Run()
{
    TfrmMain& window = frontend_.MainWindow();
    GrabNextDialog(QStringLiteral("about.png"));
    window.actAbout->trigger();
    GrabNextDialog(QStringLiteral("schedule.png"));
    window.actConnAtr->trigger();
    window.actCheckNow->trigger();
    // The main window is saved once the cycle has had time to show progress, and closing it ends
    // the event loop.
    QTimer::singleShot(kCycleMs, &window, [this, &window] {
        Save(window, QStringLiteral("main-window.png"));
        window.close();
    });
}

void ScreenshotTour::GrabNextDialog(const QString& name)
{
    QTimer::singleShot(kSettleMs, [this, name] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            err_ << "vendalorn: no dialog open for " << name.toStdString() << "\n";
            failed_ = true;
            return;
        }
        Save(*dialog, name);
        dialog->reject();
    });
}

void ScreenshotTour::Save(QWidget& window, const QString& name)
{
    const QString path = QDir(folder_).filePath(name);
    if (window.grab().save(path, "PNG"))
        return;
    err_ << "vendalorn: cannot save " << path.toStdString() << "\n";
    failed_ = true;
}

}  // namespace gui
