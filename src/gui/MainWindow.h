#pragma once

#include "app/MainView.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QStatusBar;

// The main window: the counters of the running cycle, two progress bars, the
// status line with the last error of a worker, the time left until the next
// cycle, and the menu of the controller's commands. It shows what the
// controller and the workers tell it (app::MainView) and has no logic of its
// own beyond hiding into the notification area when it is minimised; the
// front-end binds its actions to the controller.
class TfrmMain final : public QMainWindow, public app::MainView {
    Q_OBJECT

public:
    // useTray: whether minimising hides the window behind the notification-
    // area icon; where the desktop has no tray it stays an ordinary minimise.
    explicit TfrmMain(bool useTray = QSystemTrayIcon::isSystemTrayAvailable());
    ~TfrmMain() override;

    void SetCounter(Counter counter, std::int32_t value) override;
    void SetProgress(Progress bar, int minimum, int maximum, int position) override;
    void StepProgress(Progress bar) override;
    void SetStatusText(const std::string& text) override;
    void SetRemainingTime(const std::string& text) override;

    // Brings the window back from the notification area (the icon's double click).
    void RestoreFromTray();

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

    // The status panel.
    QStatusBar* stbMain;
    QProgressBar* pgbSend;
    QProgressBar* pgbReceive;

    QSystemTrayIcon* tiTrayIcon;

protected:
    void changeEvent(QEvent* event) override;

private:
    QLineEdit* CounterEdit(Counter counter) const;
    QProgressBar* ProgressBar(Progress bar) const;

    const bool useTray_;
};
