#include "gui/Frontend.h"

#include "app/CycleStatus.h"

#include <QAction>
#include <QMessageBox>

#include <exception>

namespace gui {

Frontend::Frontend(app::WorkerFactory& workers, const app::Clock& clock, bool useTray) : frmMain_(clock, useTray)
{
    controller_ = std::make_unique<TdmDataModule>(frmMain_, dispatcher_, timer_, clock, workers);
    controller_->ShowRemainingTime(true);
    // The agent folder is the working folder; its status file tells how the last run ended.
    if (const std::optional<app::CycleStatus> status = app::ReadStatusFile("."))
        if (const std::optional<app::CycleOutcome> outcome = app::OutcomeOf(*status))
            frmMain_.RecallCycle(*outcome);
    frmAbout_ = std::make_unique<TfrmAbout>(&frmMain_);
    frmConnStarting_ = std::make_unique<TfrmConnStarting>(*controller_, &frmMain_);
    BindActions();
}

Frontend::~Frontend()
{
    // The dialogs first, then the controller, which stops and joins a running
    // cycle's workers while the window they report to still exists.
    frmConnStarting_.reset();
    frmAbout_.reset();
    controller_.reset();
}

void Frontend::BindActions()
{
    TdmDataModule& controller = *controller_;
    QObject::connect(frmMain_.actCheckNow, &QAction::triggered,
                     [this, &controller] { Command([&] { controller.actCheckNowExecute(); }); });
    QObject::connect(frmMain_.actExit, &QAction::triggered, [this, &controller] {
        Command([&] { controller.actExitExecute([this] { frmMain_.close(); }); });
    });
    QObject::connect(frmMain_.actAbout, &QAction::triggered, [this, &controller] {
        Command([&] { controller.actAboutExecute([this] { frmAbout_->exec(); }); });
    });
    QObject::connect(frmMain_.actConnAtr, &QAction::triggered, [this, &controller] {
        Command([&] { controller.actConnAtrExecute([this] { frmConnStarting_->exec(); }); });
    });
    timer_.SetTickHandler([this, &controller] {
        // While an error box waits for the user, the seconds that pass start nothing new.
        if (!showingError_)
            Command([&] { controller.timNextConnectTimer(); });
    });
}

void Frontend::Command(const std::function<void()>& command)
{
    try {
        command();
    } catch (const std::exception& e) {
        showingError_ = true;
        QMessageBox::critical(&frmMain_, QStringLiteral("Tollaver"), QString::fromStdString(e.what()));
        showingError_ = false;
    }
}

}  // namespace gui
