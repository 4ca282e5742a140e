/*
 * Builds the about dialog's widgets and grid once in the constructor. FormActivate fills the name,
 * version and author labels, and showEvent calls it on every opening, so these labels stay empty
 * until the dialog is first shown.
 */
#include "gui/AboutBox.h"

#include "Version.h"
#include "gui/ProgramIcon.h"

#include <QGridLayout>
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

    // Laid out from the texts at the desktop's font; the user does not resize it.
    auto* icon = new QLabel(this);
    icon->setPixmap(gui::ProgramIcon().pixmap(32, 32));
    labAppName = BoldLabel(this);
    labVersion = BoldLabel(this);
    labCopyR = BoldLabel(this);
    auto* notice = new QLabel(QString::fromUtf8("Levélalapú, felügyelet nélküli fájlcsere."), this);
    bibClose = new QPushButton(QString::fromUtf8("&Bezárás"), this);
    bibClose->setDefault(true);
    bibClose->setObjectName(QStringLiteral("bibClose"));
    connect(bibClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    // The icon spans rows 0 and 1 of column 0, beside the name and the version, while the notice
    // and the button span all three columns.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(labAppName, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QString::fromUtf8("Verzió:"), this), 1, 1);
    grid->addWidget(labVersion, 1, 2);
    grid->addWidget(new QLabel(QString::fromUtf8("Készítette:"), this), 2, 0);
    grid->addWidget(labCopyR, 2, 1, 1, 2);
    grid->addWidget(notice, 3, 0, 1, 3);
    grid->addWidget(bibClose, 4, 0, 1, 3, Qt::AlignHCenter);
    // Only column 2 stretches, so the value labels take any extra width.
    grid->setColumnStretch(2, 1);
    // The dialog takes its layout's size hint as a fixed size, which follows the texts set at each
    // opening.
    grid->setSizeConstraint(QLayout::SetFixedSize);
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
    labVersion->setText(QString::fromLatin1(build::kVersion));
    labCopyR->setText(QString::fromUtf8("Vendalorn, 2026"));
}
