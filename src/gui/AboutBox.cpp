#include "gui/AboutBox.h"

#include "gui/ProgramIcon.h"

#include <QLabel>
#include <QPushButton>

namespace {

QLabel* BoldLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* mainWindow) : QDialog(mainWindow)
{
    setWindowTitle(QString::fromUtf8("Névjegy"));
    // A dialog frame without border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(202, 133);

    auto* icon = new QLabel(this);
    icon->setPixmap(gui::ProgramIcon().pixmap(32, 32));
    icon->setGeometry(12, 10, 32, 32);

    labAppName = BoldLabel(this);
    labAppName->setGeometry(56, 10, 140, 16);
    (new QLabel(QString::fromUtf8("Verzió:"), this))->setGeometry(56, 28, 52, 16);
    labVersion = BoldLabel(this);
    labVersion->setGeometry(110, 28, 86, 16);
    (new QLabel(QString::fromUtf8("Készítette:"), this))->setGeometry(12, 50, 64, 16);
    labCopyR = BoldLabel(this);
    labCopyR->setGeometry(78, 50, 118, 16);
    auto* notice = new QLabel(QString::fromUtf8("Levélalapú, felügyelet nélküli fájlcsere."), this);
    notice->setWordWrap(true);
    notice->setGeometry(12, 68, 184, 30);

    bibClose = new QPushButton(QString::fromUtf8("&Bezárás"), this);
    bibClose->setGeometry(61, 102, 80, 24);
    bibClose->setDefault(true);
    bibClose->setObjectName(QStringLiteral("bibClose"));
    connect(bibClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TfrmAbout::FormActivate()
{
    bibClose->setFocus();
    labAppName->setText(QStringLiteral("Tollaver"));
    labVersion->setText(QStringLiteral("3.0.4.0"));
    labCopyR->setText(QString::fromUtf8("Vendalorn, 2026"));
}
