#include "gui/MainWindow.h"

#include "app/Controller.h"
#include "app/LogWriter.h"
#include "gui/CycleTexts.h"
#include "gui/LogView.h"
#include "gui/ProgramIcon.h"
#include "gui/StatusLine.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The widest texts of the schedule line and of the last cycle's line; the
// window is as wide as they need, so it keeps its size while they change.
const char* const kScheduleTexts[] = {
    "A következő kapcsolat 999 nap 23 óra 59 perc 59 mp. múlva.",
    "A kapcsolat felépítés kézi vezérlésű.",
    "Szerkesztés van folyamatban...",
    "A kapcsolat folyamatban van...",
};
constexpr int kMostServers = 999;

int WidestText(const QFontMetrics& metrics, const QStringList& texts)
{
    int width = 0;
    for (const QString& text : texts)
        width = std::max(width, metrics.horizontalAdvance(text));
    return width;
}

// A label standing right-aligned before the edit of its row.
QLabel* RowLabel(QWidget* parent, const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A read-only counter field in the button-face colour, wide enough for any
// 32-bit number.
QLineEdit* CounterField(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    edit->setPalette(palette);
    edit->setFixedWidth(edit->sizeHint().width());
    return edit;
}

// A line of text that keeps the width of the widest text it may show.
QLabel* TextLine(QWidget* parent, int widestText)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(widestText + label->fontMetrics().averageCharWidth());
    return label;
}

QProgressBar* SmoothBar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedWidth(bar->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10);
    return bar;
}

}  // namespace

TfrmMain::TfrmMain(const app::Clock& clock, bool useTray) : clock_(clock), useTray_(useTray)
{
    setWindowTitle(QStringLiteral("Tollaver"));
    setWindowIcon(gui::ProgramIcon());
    // A fixed single-line frame: system menu, minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    auto* mmeMain = menuBar();
    muiFile = mmeMain->addMenu(QString::fromUtf8("&Fájl"));
    actCheckNow = muiFile->addAction(QString::fromUtf8("K&apcsolat most"));
    muiFile->addSeparator();
    actExit = muiFile->addAction(QString::fromUtf8("&Kilépés"));
    mniTools = mmeMain->addMenu(QString::fromUtf8("&Eszközök"));
    actConnAtr = mniTools->addAction(QString::fromUtf8("&Kapcsolatfelépítés"));
    muiHelp = mmeMain->addMenu(QString::fromUtf8("&Súgó"));
    actAbout = muiHelp->addAction(QString::fromUtf8("&Névjegy"));

    auto* client = new QWidget(this);
    setCentralWidget(client);
    const QFontMetrics metrics(client->font());
    const int gap = metrics.height();

    // The counters, receiving above sending; the schedule and the last cycle below.
    auto* paMain = new QWidget(client);
    auto* rows = new QGridLayout(paMain);
    rows->setContentsMargins(gap, gap, gap, gap / 2);
    // The labels and their fields stay together in the middle of a wider window.
    rows->setColumnStretch(0, 1);
    rows->setColumnStretch(3, 1);
    const auto row = [&](int at, const char* caption, QLineEdit*& edit) {
        QLabel* label = RowLabel(paMain, caption);
        edit = CounterField(paMain);
        rows->addWidget(label, at, 1);
        rows->addWidget(edit, at, 2);
        return label;
    };
    row(0, "Új levelek darabszáma:", ePOPMails);
    row(1, "eddig letöltött:", ePOPMail);
    row(2, "mérete:", ePOPSize);
    rows->setRowMinimumHeight(3, gap / 2);
    row(4, "Küldendő levelek darabszáma:", eSMTPMails);
    row(5, "eddig elküldött:", eSMTPMail);
    row(6, "mérete:", eSMTPSize)->hide();
    eSMTPSize->hide();
    rows->setRowMinimumHeight(7, gap / 2);
    QStringList scheduleTexts;
    for (const char* text : kScheduleTexts)
        scheduleTexts.append(QString::fromUtf8(text));
    labRemainingTime = TextLine(paMain, WidestText(metrics, scheduleTexts));
    rows->addWidget(labRemainingTime, 8, 0, 1, 4);
    const app::LocalTime latest{9999, 12, 31, 23, 59, 59};
    labLastCycle =
        TextLine(paMain, WidestText(metrics, {gui::LastCycleText(latest, 0), gui::LastCycleText(latest, kMostServers),
                                              gui::NoCycleYetText()}));
    labLastCycle->setText(gui::NoCycleYetText());
    rows->addWidget(labLastCycle, 9, 0, 1, 4);

    // The status line takes what the send and the receive progress bars leave.
    auto* pStatus = new QWidget(client);
    auto* status = new QHBoxLayout(pStatus);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(2);
    stbMain = new gui::StatusLine(pStatus);
    stbMain->setObjectName(QStringLiteral("stbMain"));
    pgbSend = SmoothBar(pStatus);
    pgbReceive = SmoothBar(pStatus);
    status->addWidget(stbMain, 1);
    status->addWidget(pgbSend);
    status->addWidget(pgbReceive);
    connect(stbMain, &gui::StatusLine::Clicked, this, &TfrmMain::ShowLog);

    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(paMain);
    column->addWidget(pStatus);
    // The menu bar keeps all its titles in view.
    client->setMinimumWidth(mmeMain->sizeHint().width());

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    if (const QScreen* desktop = QGuiApplication::primaryScreen())
        move(desktop->availableGeometry().center() - rect().center());

    // Hosts differ in what they send: a double click, a single activation, or
    // only a request for the menu; each of them leads back to the window.
    tiTrayIcon = new QSystemTrayIcon(gui::ProgramIcon(), this);
    pmnTray = new QMenu(this);
    pmnTray->addAction(actCheckNow);
    actShowWindow = pmnTray->addAction(QString::fromUtf8("&Megjelenítés"));
    pmnTray->addSeparator();
    pmnTray->addAction(actExit);
    tiTrayIcon->setContextMenu(pmnTray);
    connect(actShowWindow, &QAction::triggered, this, &TfrmMain::RestoreFromTray);
    connect(tiTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            RestoreFromTray();
    });
    UpdateTrayTip();
    if (useTray_)
        tiTrayIcon->show();
}

TfrmMain::~TfrmMain() = default;

QLineEdit* TfrmMain::CounterEdit(Counter counter) const
{
    switch (counter) {
    case Counter::PopMails:
        return ePOPMails;
    case Counter::PopMail:
        return ePOPMail;
    case Counter::PopSize:
        return ePOPSize;
    case Counter::SmtpMails:
        return eSMTPMails;
    case Counter::SmtpMail:
        return eSMTPMail;
    }
    return ePOPMails;
}

QProgressBar* TfrmMain::ProgressBar(Progress bar) const
{
    return bar == Progress::Send ? pgbSend : pgbReceive;
}

void TfrmMain::SetCounter(Counter counter, std::int32_t value)
{
    CounterEdit(counter)->setText(QString::number(value));
}

void TfrmMain::SetProgress(Progress bar, int minimum, int maximum, int position)
{
    QProgressBar* target = ProgressBar(bar);
    // An empty range would make the bar a busy indicator that moves for ever:
    // a server with nothing to do shows an empty bar.
    target->setRange(minimum, std::max(maximum, minimum + 1));
    target->setValue(position);
}

void TfrmMain::StepProgress(Progress bar)
{
    QProgressBar* target = ProgressBar(bar);
    target->setValue(std::min(target->value() + 1, target->maximum()));
}

void TfrmMain::SetStatusText(const std::string& text)
{
    stbMain->SetMessage(QString::fromStdString(text), QString::fromStdString(app::LogWriter::Stamp(clock_.Now())));
}

void TfrmMain::SetRemainingTime(const std::string& text)
{
    labRemainingTime->setText(QString::fromStdString(text));
    UpdateTrayTip();
}

void TfrmMain::CycleEnded(const app::CycleOutcome& outcome)
{
    for (const gui::ServerNotice& notice : gui::ServerNotices(failedBefore_, outcome))
        tiTrayIcon->showMessage(QStringLiteral("Tollaver"), notice.text,
                                notice.failing ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    RecallCycle(outcome);
}

void TfrmMain::RecallCycle(const app::CycleOutcome& outcome)
{
    labLastCycle->setText(gui::LastCycleText(outcome.End, outcome.FailedServers()));
    UpdateTrayTip();
    failedBefore_.clear();
    for (const app::CycleOutcome::Server& server : outcome.Servers)
        failedBefore_.push_back(!server.Error.empty());
}

void TfrmMain::UpdateTrayTip()
{
    tiTrayIcon->setToolTip(QStringLiteral("Tollaver\n") + labRemainingTime->text() + QLatin1Char('\n') +
                           labLastCycle->text());
}

void TfrmMain::RestoreFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

void TfrmMain::ShowLog()
{
    if (!frmLog)
        frmLog = new gui::LogView(TdmDataModule::kLogFileName, this);
    frmLog->Reload();
    frmLog->show();
    frmLog->raise();
    frmLog->activateWindow();
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !useTray_ || !isMinimized())
        return;
    // Leave only the notification-area icon; hiding inside the state change
    // itself would confuse some window managers, so it waits for the loop.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized())
            hide();
    });
}
