#include "gui/ScheduleDialog.h"

#include "app/Controller.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <utility>

namespace {

// A two-digit field: digits only, either may be left blank.
QLineEdit* TwoDigitField(QWidget* panel, int left, int top)
{
    auto* edit = new QLineEdit(panel);
    edit->setInputMask(QStringLiteral("00; "));
    edit->setGeometry(left, top, 26, 21);
    return edit;
}

void UnitLabel(QWidget* panel, const char* text, int left, int top)
{
    (new QLabel(QString::fromUtf8(text), panel))->setGeometry(left, top, 30, 21);
}

// The four fields of a day-hour-minute-second row with their unit labels.
std::array<QLineEdit*, 4> TimeRow(QWidget* panel, int top)
{
    std::array<QLineEdit*, 4> fields{};
    const char* units[] = {"nap", "óra", "perc", "mp."};
    for (int i = 0; i < 4; ++i) {
        const int left = 10 + i * 70;
        fields[i] = TwoDigitField(panel, left, top);
        UnitLabel(panel, units[i], left + 30, top);
    }
    return fields;
}

QFrame* Panel(QWidget* parent, int top, int height)
{
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(8, top, 291, height);
    return panel;
}

QString Number(int value)
{
    return QString::number(value);
}

// The field's value as stored: the text without surrounding blanks; blank reads as 0.
int FieldValue(const QLineEdit* edit)
{
    return edit->text().trimmed().toInt();
}

}  // namespace

TfrmConnStarting::TfrmConnStarting(TdmDataModule& controller, QWidget* mainWindow)
    : QDialog(mainWindow), controller_(controller)
{
    setWindowTitle(QString::fromUtf8("Kapcsolat felépítés"));
    // A dialog frame without border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont smallFont = font();
    smallFont.setPointSize(8);
    setFont(smallFont);
    setFixedSize(307, 198);

    cbxAutoConn = new QCheckBox(QString::fromUtf8("Automatikus kapcsolat"), this);
    cbxAutoConn->setGeometry(12, 8, 280, 20);

    QFrame* intervalPanel = Panel(this, 32, 58);
    rbuInterval = new QRadioButton(QString::fromUtf8("Meghatározott időközönként"), intervalPanel);
    rbuInterval->setGeometry(8, 4, 270, 20);
    const auto interval = TimeRow(intervalPanel, 30);
    medDayInt = interval[0];
    medHourInt = interval[1];
    medMinInt = interval[2];
    medSecInt = interval[3];

    QFrame* fixedPanel = Panel(this, 96, 62);
    rbuFixTime = new QRadioButton(QString::fromUtf8("Állandó időpontban"), fixedPanel);
    rbuFixTime->setGeometry(8, 6, 150, 20);
    cbbIteration = new QComboBox(fixedPanel);
    cbbIteration->addItem(QStringLiteral("Hetente"));
    cbbIteration->addItem(QStringLiteral("Naponta"));
    cbbIteration->setGeometry(170, 5, 110, 22);
    const auto point = TimeRow(fixedPanel, 34);
    medDayPoint = point[0];
    medHourPoint = point[1];
    medMinPoint = point[2];
    medSecPoint = point[3];

    // The two radio buttons sit on different panels but choose one thing.
    auto* mode = new QButtonGroup(this);
    mode->addButton(rbuInterval);
    mode->addButton(rbuFixTime);

    bibOrder = new QPushButton(QString::fromUtf8("Rögzítés"), this);
    bibOrder->setGeometry(134, 166, 80, 25);
    bibOrder->setDefault(true);
    connect(bibOrder, &QPushButton::clicked, this, &TfrmConnStarting::bibOrderClick);
    bibCancel = new QPushButton(QString::fromUtf8("Mégsem"), this);
    bibCancel->setGeometry(219, 166, 80, 25);
    connect(bibCancel, &QPushButton::clicked, this, &QDialog::reject);

    const std::pair<QWidget*, const char*> names[] = {
        {cbxAutoConn, "cbxAutoConn"}, {rbuInterval, "rbuInterval"}, {rbuFixTime, "rbuFixTime"},
        {medDayInt, "medDayInt"},     {medHourInt, "medHourInt"},   {medMinInt, "medMinInt"},
        {medSecInt, "medSecInt"},     {cbbIteration, "cbbIteration"}, {medDayPoint, "medDayPoint"},
        {medHourPoint, "medHourPoint"}, {medMinPoint, "medMinPoint"}, {medSecPoint, "medSecPoint"},
        {bibOrder, "bibOrder"},       {bibCancel, "bibCancel"}};
    for (const auto& [widget, name] : names)
        widget->setObjectName(QString::fromLatin1(name));
}

void TfrmConnStarting::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TfrmConnStarting::FormActivate()
{
    const stSystem& config = controller_.Config;
    cbxAutoConn->setChecked(config.AutoConn);
    rbuInterval->setChecked(!config.TimePoint);
    rbuFixTime->setChecked(config.TimePoint);
    medDayInt->setText(Number(config.IDay));
    medHourInt->setText(Number(config.IHour));
    medMinInt->setText(Number(config.IMin));
    medSecInt->setText(Number(config.ISec));
    cbbIteration->setCurrentIndex(config.PMonthWeek < cbbIteration->count() ? config.PMonthWeek : -1);
    medDayPoint->setText(Number(config.PDay));
    medHourPoint->setText(Number(config.PHour));
    medMinPoint->setText(Number(config.PMin));
    medSecPoint->setText(Number(config.PSec));
    cbxAutoConn->setFocus();
}

bool TfrmConnStarting::CheckField(QLineEdit* edit, int maximum, int minimum)
{
    QString text = edit->text().trimmed();
    if (text.isEmpty()) {
        text = QStringLiteral("0");
        edit->setText(text);
    }
    bool converted = false;
    const int value = text.toInt(&converted);
    return converted && minimum <= value && value <= maximum;
}

bool TfrmConnStarting::ValidateFields()
{
    QWidget* failed = nullptr;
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
    config.TimePoint = !rbuInterval->isChecked();
    config.IDay = static_cast<std::uint16_t>(FieldValue(medDayInt));
    config.IHour = static_cast<std::uint16_t>(FieldValue(medHourInt));
    config.IMin = static_cast<std::uint16_t>(FieldValue(medMinInt));
    config.ISec = static_cast<std::uint16_t>(FieldValue(medSecInt));
    config.PMonthWeek = static_cast<std::uint8_t>(cbbIteration->currentIndex());
    config.PDay = static_cast<std::int16_t>(FieldValue(medDayPoint));
    config.PHour = static_cast<std::int16_t>(FieldValue(medHourPoint));
    config.PMin = static_cast<std::int16_t>(FieldValue(medMinPoint));
    config.PSec = static_cast<std::int16_t>(FieldValue(medSecPoint));
    controller_.ShowRemainingTime(true);
    accept();
}
