#include "gui/MainWindow.h"

#include "gui/ProgramIcon.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kClientWidth = 323;
constexpr int kClientHeight = 238;
constexpr int kStatusHeight = 21;
constexpr int kEditLeft = 168;
constexpr int kEditWidth = 121;
constexpr int kEditRightMargin = 34;
constexpr int kRowHeight = 21;
constexpr int kLabelGap = 4;  // between a label's right edge and its edit

// Where the counter fields start: as laid out for the narrow font it was
// drawn for, further right where the labels need more room in this font.
int EditLeft(const QFont& font)
{
    const int longestLabel = QFontMetrics(font).horizontalAdvance(QString::fromUtf8("Küldendő levelek darabszáma:"));
    return std::max(kEditLeft, longestLabel + 2 * kLabelGap);
}

// A label standing right-aligned before the edit of its row.
QLabel* RowLabel(QWidget* parent, const char* text, int editLeft, int editTop)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(0, editTop, editLeft - kLabelGap, kRowHeight);
    return label;
}

// A read-only counter field in the button-face colour.
QLineEdit* CounterField(QWidget* parent, int left, int top)
{
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    edit->setPalette(palette);
    edit->setGeometry(left, top, kEditWidth, kRowHeight);
    return edit;
}

QProgressBar* SmoothBar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

}  // namespace

TfrmMain::TfrmMain(bool useTray) : useTray_(useTray)
{
    setWindowTitle(QStringLiteral("Tollaver"));
    setWindowIcon(gui::ProgramIcon());
    // A fixed single-line frame: system menu, minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont smallFont = font();
    smallFont.setPointSize(8);
    setFont(smallFont);

    auto* mmeMain = menuBar();
    muiFile = mmeMain->addMenu(QString::fromUtf8("&Fájl"));
    actCheckNow = muiFile->addAction(QString::fromUtf8("K&apcsolat most"));
    muiFile->addSeparator();
    actExit = muiFile->addAction(QString::fromUtf8("&Kilépés"));
    mniTools = mmeMain->addMenu(QString::fromUtf8("&Eszközök"));
    actConnAtr = mniTools->addAction(QString::fromUtf8("&Kapcsolatfelépítés"));
    muiHelp = mmeMain->addMenu(QString::fromUtf8("&Súgó"));
    actAbout = muiHelp->addAction(QString::fromUtf8("&Névjegy"));

    const int editLeft = EditLeft(font());
    const int clientWidth = std::max(kClientWidth, editLeft + kEditWidth + kEditRightMargin);
    auto* client = new QWidget(this);
    client->setFixedSize(clientWidth, kClientHeight);
    setCentralWidget(client);

    auto* paMain = new QWidget(client);
    paMain->setGeometry(0, 0, clientWidth, kClientHeight - kStatusHeight);
    RowLabel(paMain, "Új levelek darabszáma:", editLeft, 16);
    ePOPMails = CounterField(paMain, editLeft, 16);
    RowLabel(paMain, "eddig letöltött:", editLeft, 40);
    ePOPMail = CounterField(paMain, editLeft, 40);
    RowLabel(paMain, "mérete:", editLeft, 64);
    ePOPSize = CounterField(paMain, editLeft, 64);
    RowLabel(paMain, "Küldendő levelek darabszáma:", editLeft, 96);
    eSMTPMails = CounterField(paMain, editLeft, 96);
    RowLabel(paMain, "eddig elküldött:", editLeft, 120);
    eSMTPMail = CounterField(paMain, editLeft, 120);
    RowLabel(paMain, "mérete:", editLeft, 144)->hide();
    eSMTPSize = CounterField(paMain, editLeft, 144);
    eSMTPSize->hide();
    labRemainingTime = new QLabel(paMain);
    labRemainingTime->setGeometry(24, 176, clientWidth - 24, 16);

    // The status line, then the send and the receive progress bars.
    auto* pStatus = new QWidget(client);
    pStatus->setGeometry(0, kClientHeight - kStatusHeight, clientWidth, kStatusHeight);
    stbMain = new QStatusBar(pStatus);
    stbMain->setSizeGripEnabled(false);
    stbMain->setGeometry(0, 0, 100, kStatusHeight);
    const int barWidth = (clientWidth - 100) / 2;
    pgbSend = SmoothBar(pStatus);
    pgbSend->setGeometry(100, 0, barWidth, kStatusHeight);
    pgbReceive = SmoothBar(pStatus);
    pgbReceive->setGeometry(100 + barWidth, 0, clientWidth - 100 - barWidth, kStatusHeight);

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    if (const QScreen* desktop = QGuiApplication::primaryScreen())
        move(desktop->availableGeometry().center() - rect().center());

    tiTrayIcon = new QSystemTrayIcon(gui::ProgramIcon(), this);
    tiTrayIcon->setToolTip(QStringLiteral("Tollaver"));
    connect(tiTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            RestoreFromTray();
    });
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
    target->setRange(minimum, maximum);
    target->setValue(position);
}

void TfrmMain::StepProgress(Progress bar)
{
    QProgressBar* target = ProgressBar(bar);
    target->setValue(std::min(target->value() + 1, target->maximum()));
}

void TfrmMain::SetStatusText(const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    stbMain->showMessage(shown);
    // The panel is narrow; the whole text stays readable as its tip.
    stbMain->setToolTip(shown);
}

void TfrmMain::SetRemainingTime(const std::string& text)
{
    labRemainingTime->setText(QString::fromStdString(text));
}

void TfrmMain::RestoreFromTray()
{
    showNormal();
    raise();
    activateWindow();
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
