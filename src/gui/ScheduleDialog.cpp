/*
 * Builds the schedule dialog's controls, fills them from the controller's configuration on every
 * show and writes them back on confirmation. Two framed panels each hold a radio button and a row
 * of two-digit fields, and one button group ties both radios together across the panels. showEvent
 * calls FormActivate, so reopening the dialog discards edits that were not confirmed.
 * bibOrderClick runs ValidateFields, which stops at the first bad field; only if all pass does it
 * store every control into the configuration, refresh the countdown and accept. Cancel rejects
 * without touching the configuration.
 */
#include "gui/ScheduleDialog.h"

#include "app/Controller.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace {

// A two-digit field: digits only, either may be left blank; as wide as two
// digits need in the dialog's font.
QLineEdit* TwoDigitField(QWidget* panel)
{
    auto* edit = new QLineEdit(panel);
    // The mask lets each position hold a digit or stay empty, and an empty position shows as a
    // space. That is why the text is trimmed wherever it is read.
    edit->setInputMask(QStringLiteral("00; "));
    const QFontMetrics metrics = edit->fontMetrics();
    // The width is two digits' advance plus one line height of padding.
    edit->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("00")) + metrics.height());
    return edit;
}

// The four fields of a day-hour-minute-second row with their unit labels.
std::array<QLineEdit*, 4> TimeRow(QWidget* panel, QBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    std::array<QLineEdit*, 4> fields{};
    // The units follow the order of the returned fields: day, hour, minute, second.
    const char* units[] = {"nap", "óra", "perc", "mp."};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = TwoDigitField(panel);
        row->addWidget(fields[i]);
        row->addWidget(new QLabel(QString::fromUtf8(units[i]), panel));
        row->addSpacing(panel->fontMetrics().averageCharWidth() * 2);
    }
    row->addStretch(1);
    column->addLayout(row);
    return fields;
}

QFrame* Panel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

QString Number(int value)
{
    return QString::number(value);
}

// The field's value as stored: the text without surrounding blanks; blank reads as 0.
int FieldValue(const QLineEdit* edit)
{
    // toInt yields 0 for empty text, so a blank field that was never checked is stored as 0.
    return edit->text().trimmed().toInt();
}

}  // namespace

TfrmConnStarting::TfrmConnStarting(TdmDataModule& controller, QWidget* mainWindow)
    : QDialog(mainWindow), controller_(controller)
{
    setWindowTitle(QString::fromUtf8("Kapcsolat felépítés"));
    // A dialog frame without border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // Laid out from the texts at the desktop's font; the user does not resize it.
    cbxAutoConn = new QCheckBox(QString::fromUtf8("Automatikus kapcsolat"), this);

    QFrame* intervalPanel = Panel(this);
    auto* intervalColumn = new QVBoxLayout(intervalPanel);
    rbuInterval = new QRadioButton(QString::fromUtf8("Meghatározott időközönként"), intervalPanel);
    intervalColumn->addWidget(rbuInterval, 0, Qt::AlignLeft);
    // TimeRow returns the fields in day, hour, minute, second order.
    const auto interval = TimeRow(intervalPanel, intervalColumn);
    medDayInt = interval[0];
    medHourInt = interval[1];
    medMinInt = interval[2];
    medSecInt = interval[3];

    QFrame* fixedPanel = Panel(this);
    auto* fixedColumn = new QVBoxLayout(fixedPanel);
    auto* fixedTop = new QHBoxLayout;
    rbuFixTime = new QRadioButton(QString::fromUtf8("Állandó időpontban"), fixedPanel);
    cbbIteration = new QComboBox(fixedPanel);
    // Index 0 is the weekly choice, the only one whose day field is checked, for 1..7. The index
    // itself is stored as PMonthWeek.
    cbbIteration->addItem(QStringLiteral("Hetente"));
    cbbIteration->addItem(QStringLiteral("Naponta"));
    fixedTop->addWidget(rbuFixTime);
    fixedTop->addStretch(1);
    fixedTop->addWidget(cbbIteration);
    fixedColumn->addLayout(fixedTop);
    const auto point = TimeRow(fixedPanel, fixedColumn);
    medDayPoint = point[0];
    medHourPoint = point[1];
    medMinPoint = point[2];
    medSecPoint = point[3];

    // The two radio buttons sit on different panels but choose one thing.
    auto* mode = new QButtonGroup(this);
    mode->addButton(rbuInterval);
    mode->addButton(rbuFixTime);

    bibOrder = new QPushButton(QString::fromUtf8("Rögzítés"), this);
    // Enter in any field presses the confirm button.
    bibOrder->setDefault(true);
    connect(bibOrder, &QPushButton::clicked, this, &TfrmConnStarting::bibOrderClick);
    bibCancel = new QPushButton(QString::fromUtf8("Mégsem"), this);
    connect(bibCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bibOrder);
    buttons->addWidget(bibCancel);

    auto* column = new QVBoxLayout(this);
    column->addWidget(cbxAutoConn, 0, Qt::AlignLeft);
    column->addWidget(intervalPanel);
    column->addWidget(fixedPanel);
    column->addLayout(buttons);
    // The dialog stays at its layout's size hint.
    column->setSizeConstraint(QLayout::SetFixedSize);

    // Each control gets its member's name as its Qt object name, so it can be looked up by that
    // name.
    const std::pair<QWidget*, const char*> names[] = {
        {cbxAutoConn, "cbxAutoConn"},   {rbuInterval, "rbuInterval"},   {rbuFixTime, "rbuFixTime"},
        {medDayInt, "medDayInt"},       {medHourInt, "medHourInt"},     {medMinInt, "medMinInt"},
        {medSecInt, "medSecInt"},       {cbbIteration, "cbbIteration"}, {medDayPoint, "medDayPoint"},
        {medHourPoint, "medHourPoint"}, {medMinPoint, "medMinPoint"},   {medSecPoint, "medSecPoint"},
        {bibOrder, "bibOrder"},         {bibCancel, "bibCancel"}};
    for (const auto& [widget, name] : names)
        widget->setObjectName(QString::fromLatin1(name));
}

void TfrmConnStarting::showEvent(QShowEvent* event)
{
    // The base handler runs first, then the controls are reloaded, each time the dialog is shown.
    QDialog::showEvent(event);
    FormActivate();
}

void TfrmConnStarting::FormActivate()
{
    const stSystem& config = controller_.Config;
    cbxAutoConn->setChecked(config.AutoConn);
    // Exactly one radio button ends up checked, chosen by TimePoint.
    rbuInterval->setChecked(!config.TimePoint);
    rbuFixTime->setChecked(config.TimePoint);
    medDayInt->setText(Number(config.IDay));
    medHourInt->setText(Number(config.IHour));
    medMinInt->setText(Number(config.IMin));
    medSecInt->setText(Number(config.ISec));
    // A stored index past the list clears the selection, which ValidateFields then rejects until
    // the user picks one. For example, PMonthWeek 2 with two items gives -1.
    cbbIteration->setCurrentIndex(config.PMonthWeek < cbbIteration->count() ? config.PMonthWeek : -1);
    medDayPoint->setText(Number(config.PDay));
    medHourPoint->setText(Number(config.PHour));
    medMinPoint->setText(Number(config.PMin));
    medSecPoint->setText(Number(config.PSec));
    cbxAutoConn->setFocus();
}

bool TfrmConnStarting::CheckField(QLineEdit* edit, int maximum, int minimum)
{
    // A blank field is written back as 0, so the user sees what will be stored. For example, " 5"
    // trims to "5" and passes for 0..23, while "" becomes "0".
    QString text = edit->text().trimmed();
    if (text.isEmpty()) {
        text = QStringLiteral("0");
        edit->setText(text);
    }
    bool converted = false;
    const int value = text.toInt(&converted);
    // converted rejects text toInt cannot read; the range is inclusive at both ends.
    return converted && minimum <= value && value <= maximum;
}

bool TfrmConnStarting::ValidateFields()
{
    QWidget* failed = nullptr;
    // Fields are checked in the order they appear, and both rows are checked whichever mode is
    // chosen. Interval days may be 0..99, while the fixed-time day is checked only for weekly,
    // where it must be 1..7.
    if (!CheckField(medDayInt, 99, 0))
        failed = medDayInt;
    else if (!CheckField(medHourInt, 23, 0))
        failed = medHourInt;
    else if (!CheckField(medMinInt, 59, 0))
        failed = medMinInt;
    else if (!CheckField(medSecInt, 59, 0))
        failed = medSecInt;
    else if (cbbIteration->currentIndex() < 0)
        failed = cbbIteration;
    else if (cbbIteration->currentIndex() == 0 && !CheckField(medDayPoint, 7, 1))
        failed = medDayPoint;
    else if (!CheckField(medHourPoint, 23, 0))
        failed = medHourPoint;
    else if (!CheckField(medMinPoint, 59, 0))
        failed = medMinPoint;
    else if (!CheckField(medSecPoint, 59, 0))
        failed = medSecPoint;
    if (!failed)
        return true;
    // The box is modal, so focus moves to the bad field only after the user closes it.
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8("Hiba történt!"),
                    QString::fromUtf8("A mezőben szereplő adat hibás!\nKérem javítsa."), QMessageBox::Ok, this);
    box.exec();
    failed->setFocus();
    return false;
}

void TfrmConnStarting::bibOrderClick()
{
    if (!ValidateFields())
        return;
    stSystem& config = controller_.Config;
    config.AutoConn = cbxAutoConn->isChecked();
    // TimePoint is true whenever the interval button is not checked.
    config.TimePoint = !rbuInterval->isChecked();
    // The two-digit mask keeps every value within 0..99, which fits both the unsigned and the
    // signed 16-bit fields.
    config.IDay = static_cast<std::uint16_t>(FieldValue(medDayInt));
    config.IHour = static_cast<std::uint16_t>(FieldValue(medHourInt));
    config.IMin = static_cast<std::uint16_t>(FieldValue(medMinInt));
    config.ISec = static_cast<std::uint16_t>(FieldValue(medSecInt));
    // After validation the index is 0 or 1.
    config.PMonthWeek = static_cast<std::uint8_t>(cbbIteration->currentIndex());
    config.PDay = static_cast<std::int16_t>(FieldValue(medDayPoint));
    config.PHour = static_cast<std::int16_t>(FieldValue(medHourPoint));
    config.PMin = static_cast<std::int16_t>(FieldValue(medMinPoint));
    config.PSec = static_cast<std::int16_t>(FieldValue(medSecPoint));
    // The countdown is refreshed from the new schedule before the dialog closes.
    controller_.ShowRemainingTime(true);
    accept();
}
