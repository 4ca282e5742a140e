#pragma once

#include "app/Clock.h"
#include "app/MainView.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;

namespace gui {
class LogView;
class StatusLine;
}  // namespace gui

// The main window: the counters of the running cycle, two progress bars, the
// status line with the last error of a worker, the time left until the next
// cycle and how the last one ended, and the menu of the controller's
// commands. It shows what the controller and the workers tell it
// (app::MainView) and has no logic of its own beyond hiding into the
// notification area when it is minimised, notices about servers that start
// to fail or recover, and the log view its status line opens; the front-end
// binds its actions to the controller.
//
// Its size follows its contents at the desktop's font: every line fits the
// longest text it can show, and the user cannot resize it.
class TfrmMain final : public QMainWindow, public app::MainView {
    Q_OBJECT

public:
    // clock: when a status text came. useTray: whether minimising hides the
    // window behind the notification-area icon; where the desktop has no tray
    // it stays an ordinary minimise.
    explicit TfrmMain(const app::Clock& clock, bool useTray = QSystemTrayIcon::isSystemTrayAvailable());
    ~TfrmMain() override;

    void SetCounter(Counter counter, std::int32_t value) override;
    void SetProgress(Progress bar, int minimum, int maximum, int position) override;
    void StepProgress(Progress bar) override;
    void SetStatusText(const std::string& text) override;
    void SetRemainingTime(const std::string& text) override;
    void CycleEnded(const app::CycleOutcome& outcome) override;
    // Shows how the last cycle of an earlier run ended, without notices: the
    // next cycle's notices then tell only what changed since.
    void RecallCycle(const app::CycleOutcome& outcome);

    // Brings the window back from the notification area.
    void RestoreFromTray();
    // Opens the log's last lines (a click on the status line).
    void ShowLog();

    // The menu and its commands.
    QMenu* muiFile;
    QAction* actCheckNow;
    QAction* actExit;
    QMenu* mniTools;
    QAction* actConnAtr;
    QMenu* muiHelp;
    QAction* actAbout;

    // The counter area.
    QLineEdit* ePOPMails;
    QLineEdit* ePOPMail;
    QLineEdit* ePOPSize;
    QLineEdit* eSMTPMails;
    QLineEdit* eSMTPMail;
    QLineEdit* eSMTPSize;  // hidden: nothing fills it
    QLabel* labRemainingTime;
    QLabel* labLastCycle;

    // The status panel.
    gui::StatusLine* stbMain;
    QProgressBar* pgbSend;
    QProgressBar* pgbReceive;

    // The notification-area icon and its menu: a cycle now, the window, exit.
    QSystemTrayIcon* tiTrayIcon;
    QMenu* pmnTray;
    QAction* actShowWindow;
    // Opened from the status line; null until then.
    gui::LogView* frmLog = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    QLineEdit* CounterEdit(Counter counter) const;
    QProgressBar* ProgressBar(Progress bar) const;
    void UpdateTrayTip();

    const app::Clock& clock_;
    const bool useTray_;
    std::vector<bool> failedBefore_;  // per server, in the last cycle
};
