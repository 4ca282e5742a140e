// The schedule dialog opened from the menu: field limits and the order of
// the checks, what OK and cancel store in the configuration and the settings
// file, and the countdown after the dialog.

#include "GuiFixture.h"

#include "app/Config.h"
#include "textcoders/IniCoder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <utility>
#include <vector>

namespace {

using guitest::Text;
using guitest::WhenModal;

// Automatic, every hour; the fixed point weekly on Wednesday at 06:30:00.
constexpr char kSchedule[] =
    "AutoConn=True\r\nTimeingType=Interval\r\nIDay=0\r\nIHour=1\r\nIMin=0\r\nISec=0\r\n"
    "PMonthWeek=Week\r\nPDay=3\r\nPHour=6\r\nPMin=30\r\nPSec=0\r\n";
// kSchedule as Fields prints it: interval 0 days 1 hour, then weekly (0), day 3, 6:30:00.
constexpr char kScheduleFields[] = "0 1 0 0 | 0 3 6 30 0";
// The countdown at a full hour, as the one-hour interval starts.
constexpr char kHourLeft[] = "A következő kapcsolat 0 nap 01 óra 00 perc 00 mp. múlva.";

// The stored schedule fields: interval | repetition, day, time of day.
std::string Fields(const stSystem& s)
{
    // Interval days, hours, minutes and seconds, a bar, then the repetition, day, hour, minute and
    // second of the fixed point.
    return std::to_string(s.IDay) + " " + std::to_string(s.IHour) + " " + std::to_string(s.IMin) + " " +
           std::to_string(s.ISec) + " | " + std::to_string(s.PMonthWeek) + " " + std::to_string(s.PDay) + " " +
           std::to_string(s.PHour) + " " + std::to_string(s.PMin) + " " + std::to_string(s.PSec);
}

// Reads the settings file back with the program's key.
stSystem SettingsFile()
{
    IniCoder coder(app::kSettingsKey);
    return app::LoadSettings(coder);
}

QLineEdit* Field(TfrmConnStarting& dialog, const char* name)
{
    // Looks a field up by its object name.
    return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
}

class ScheduleDialogTest : public guitest::GuiTest {
protected:
    // Each test starts with the hourly schedule written and the frontend made.
    void SetUp() override
    {
        GuiTest::SetUp();
        WriteSettings(1, kSchedule);
        Make();
    }

    // Opens the dialog from the menu, lets act work in it, and returns when it has closed.
    void WithDialog(std::function<void(TfrmConnStarting&)> act)
    {
        // The watch is set up before the menu command, because the trigger returns only once the
        // modal dialog has closed.
        const auto watch = WhenModal<TfrmConnStarting>(std::move(act));
        frontend->MainWindow().actConnAtr->trigger();
    }

    // Clicks OK; a message box that comes up is recorded and confirmed.
    void ClickOrder(TfrmConnStarting& dialog)
    {
        // Records each box's title and text, notes whether OK is its only button, and confirms it.
        const auto watch = WhenModal<QMessageBox>([this](QMessageBox& box) {
            boxes.push_back({Text(box.windowTitle()), Text(box.text())});
            onlyOk = box.buttons().size() == 1 && box.standardButtons() == QMessageBox::Ok;
            box.button(QMessageBox::Ok)->click();
        });
        // Clicks the OK button, bibOrder.
        QTest::mouseClick(dialog.bibOrder, Qt::LeftButton);
    }

    std::vector<std::pair<std::string, std::string>> boxes;
    bool onlyOk = false;
};

struct FieldCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> texts;  // field, text typed over it
    int repetition;                                          // item of cbbIteration; -1 none
    const char* failing;                                     // focused field on refusal; null: accepted
    const char* stored;                                      // the schedule fields after OK
};

class ScheduleFieldTest : public ScheduleDialogTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(ScheduleFieldTest, ChecksTheFieldsInOrderAndStoresOnlyAValidSchedule)
{
    const FieldCase& c = GetParam();
    bool openAfterOk = false;
    std::string focused;
    WithDialog([&](TfrmConnStarting& dialog) {
        for (const auto& [field, text] : c.texts)
            Field(dialog, field)->setText(QString::fromUtf8(text));
        // Index -1 leaves no repetition chosen.
        dialog.cbbIteration->setCurrentIndex(c.repetition);
        ClickOrder(dialog);
        // A dialog still open after OK means the input was refused.
        openAfterOk = dialog.isVisible();
        focused = dialog.focusWidget() ? Text(dialog.focusWidget()->objectName()) : "";
        // A refused dialog is cancelled, so WithDialog can return.
        if (openAfterOk)
            QTest::mouseClick(dialog.bibCancel, Qt::LeftButton);
    });

    const stSystem& config = frontend->Controller().Config;
    // On refusal exactly one error box appears, the focus is on the first bad field and the
    // configuration keeps the original schedule.
    if (c.failing) {
        EXPECT_TRUE(openAfterOk);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Hiba történt!");
        EXPECT_EQ(boxes[0].second, "A mezőben szereplő adat hibás!\nKérem javítsa.");
        EXPECT_TRUE(onlyOk);
        EXPECT_EQ(focused, c.failing);
        EXPECT_EQ(Fields(config), kScheduleFields);
    } else {
        EXPECT_FALSE(openAfterOk);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(Fields(config), c.stored);
    }
    // Written back in both cases, exactly as the configuration now stands.
    EXPECT_EQ(Fields(SettingsFile()), Fields(config));
    EXPECT_FALSE(frontend->Controller().IsBusy());
}

// Interval hours, minutes and seconds stop at 23, 59 and 59; weekly days run 1 to 7, daily days
// are not checked; the interval is checked before the fixed time and even in daily mode.
const FieldCase kFieldCases[] = {
    {"Unchanged", {}, 0, nullptr, "0 1 0 0 | 0 3 6 30 0"},
    {"IntervalDay99", {{"medDayInt", "99"}}, 0, nullptr, "99 1 0 0 | 0 3 6 30 0"},
    {"IntervalHour24", {{"medHourInt", "24"}}, 0, "medHourInt", nullptr},
    {"IntervalMinute60", {{"medMinInt", "60"}}, 0, "medMinInt", nullptr},
    {"IntervalSecond60", {{"medSecInt", "60"}}, 0, "medSecInt", nullptr},
    {"IntervalAllZero", {{"medHourInt", "0"}}, 0, nullptr, "0 0 0 0 | 0 3 6 30 0"},
    {"EmptyIntervalMinuteIsZero", {{"medMinInt", ""}, {"medSecInt", "59"}}, 0, nullptr, "0 1 0 59 | 0 3 6 30 0"},
    {"NoRepetitionChosen", {}, -1, "cbbIteration", nullptr},
    {"WeeklyDay0", {{"medDayPoint", "0"}}, 0, "medDayPoint", nullptr},
    {"WeeklyDay8", {{"medDayPoint", "8"}}, 0, "medDayPoint", nullptr},
    {"WeeklyDay7", {{"medDayPoint", "7"}}, 0, nullptr, "0 1 0 0 | 0 7 6 30 0"},
    {"DailyDay0", {{"medDayPoint", "0"}}, 1, nullptr, "0 1 0 0 | 1 0 6 30 0"},
    {"DailyDayEmptyStoredAs0", {{"medDayPoint", ""}}, 1, nullptr, "0 1 0 0 | 1 0 6 30 0"},
    {"DailyDay9NotChecked", {{"medDayPoint", "9"}, {"medSecPoint", "5"}}, 1, nullptr, "0 1 0 0 | 1 9 6 30 5"},
    {"PointHour24", {{"medHourPoint", "24"}}, 1, "medHourPoint", nullptr},
    {"PointMinute60", {{"medMinPoint", "60"}}, 1, "medMinPoint", nullptr},
    {"PointSecond60", {{"medSecPoint", "60"}}, 1, "medSecPoint", nullptr},
    {"IntervalCheckedFirst", {{"medSecPoint", "99"}, {"medHourInt", "24"}}, 0, "medHourInt", nullptr},
    {"IntervalCheckedUnderFixedTime", {{"medMinInt", "75"}}, 1, "medMinInt", nullptr},
};

// Each case is named after its name field.
INSTANTIATE_TEST_SUITE_P(Cases, ScheduleFieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ScheduleDialogTest, AnEmptyFieldReadsAsZeroAndShowsIt)
{
    std::string shown;
    WithDialog([&](TfrmConnStarting& dialog) {
        // The minute field is emptied before OK.
        dialog.medMinInt->clear();
        ClickOrder(dialog);
        shown = Text(dialog.medMinInt->text());
    });
    // The emptied field shows 0 after OK, and the configuration stores 0.
    EXPECT_EQ(shown, "0");
    EXPECT_EQ(frontend->Controller().Config.IMin, 0);
}

TEST_F(ScheduleDialogTest, OpensWithTheConfigurationEachTimeAndTheFocusOnTheCheckBox)
{
    // Changes made to the configuration directly show in the dialog each time it opens.
    frontend->Controller().Config.IMin = 7;
    frontend->Controller().Config.TimePoint = true;
    std::vector<std::string> seen;
    auto look = [&](TfrmConnStarting& dialog) {
        seen.push_back(Text(dialog.medHourInt->text()) + ":" + Text(dialog.medMinInt->text()) + " " +
                       (dialog.rbuFixTime->isChecked() ? "fix" : "interval") + " " +
                       Text(dialog.cbbIteration->currentText()) + " " + Text(dialog.medDayPoint->text()) + " " +
                       Text(dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString()));
        // The typed 42 is thrown away by Escape, so the second opening shows 7 again.
        dialog.medMinInt->setText(QStringLiteral("42"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
    };
    WithDialog(look);
    // Setting the repetition to 1 makes the second opening show the daily item.
    frontend->Controller().Config.PMonthWeek = 1;
    WithDialog(look);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:7 fix Hetente 3 cbxAutoConn", "1:7 fix Naponta 3 cbxAutoConn"}));
}

TEST_F(ScheduleDialogTest, CancelLeavesTheConfigurationAndStillRewritesTheFile)
{
    // The file's bytes before the dialog, compared with them after it.
    const std::string before = testsupport::TempDir::Read(dir / "Vendalorn.ini");
    WithDialog([&](TfrmConnStarting& dialog) {
        // Every change here is dropped by Escape.
        dialog.cbxAutoConn->setChecked(false);
        dialog.medHourInt->setText(QStringLiteral("5"));
        dialog.rbuFixTime->setChecked(true);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    const stSystem& config = frontend->Controller().Config;
    EXPECT_TRUE(config.AutoConn);
    EXPECT_FALSE(config.TimePoint);
    EXPECT_EQ(Fields(config), kScheduleFields);
    // Rewritten by the program's own writer, with the same schedule.
    EXPECT_NE(testsupport::TempDir::Read(dir / "Vendalorn.ini"), before);
    EXPECT_EQ(Fields(SettingsFile()), kScheduleFields);
    EXPECT_TRUE(SettingsFile().AutoConn);
}

TEST_F(ScheduleDialogTest, TheRadioButtonsChooseOneModeAndBothPanelsStayEditable)
{
    WithDialog([&](TfrmConnStarting& dialog) {
        EXPECT_TRUE(dialog.rbuInterval->isChecked());
        EXPECT_FALSE(dialog.rbuFixTime->isChecked());
        QTest::mouseClick(dialog.rbuFixTime, Qt::LeftButton);
        EXPECT_TRUE(dialog.rbuFixTime->isChecked());
        EXPECT_FALSE(dialog.rbuInterval->isChecked());
        // Every field can be corrected whichever mode is chosen: the interval is always checked.
        for (QWidget* field : {static_cast<QWidget*>(dialog.medDayInt), static_cast<QWidget*>(dialog.medSecInt),
                               static_cast<QWidget*>(dialog.cbbIteration), static_cast<QWidget*>(dialog.medDayPoint)})
            EXPECT_TRUE(field->isEnabled()) << Text(field->objectName());
        // Daily repetition is chosen before OK.
        dialog.cbbIteration->setCurrentIndex(1);
        ClickOrder(dialog);
    });
    // OK stores the fixed-time mode and daily repetition both in the configuration and in the
    // file.
    EXPECT_TRUE(frontend->Controller().Config.TimePoint);
    EXPECT_TRUE(SettingsFile().TimePoint);
    EXPECT_EQ(SettingsFile().PMonthWeek, 1);
}

TEST_F(ScheduleDialogTest, TheDialogHoldsTheControllerAndTheCountdownRestartsAfterIt)
{
    TdmDataModule& controller = frontend->Controller();
    // Two ticks take the countdown from a full hour to 59:58.
    controller.timNextConnectTimer();
    controller.timNextConnectTimer();
    EXPECT_EQ(Remaining(), "A következő kapcsolat 0 nap 00 óra 59 perc 58 mp. múlva.");
    std::string during;
    bool busy = false;
    WithDialog([&](TfrmConnStarting& dialog) {
        // The controller is busy while the dialog is open.
        busy = controller.IsBusy();
        during = Remaining();
        // A tick during the dialog does not move the countdown.
        controller.timNextConnectTimer();  // seconds pass without counting
        QTest::mouseClick(dialog.bibCancel, Qt::LeftButton);
    });
    EXPECT_TRUE(busy);
    EXPECT_EQ(during, "Szerkesztés van folyamatban...");
    EXPECT_FALSE(controller.IsBusy());
    // After the dialog the countdown restarts from a full hour instead of continuing from 59:58.
    EXPECT_EQ(Remaining(), kHourLeft);
}

TEST_F(ScheduleDialogTest, SwitchingAutomaticCyclesOffShowsManualControl)
{
    WithDialog([&](TfrmConnStarting& dialog) {
        // Clicking the check box turns automatic cycles off.
        QTest::mouseClick(dialog.cbxAutoConn, Qt::LeftButton);
        // Enter in a field confirms: "Rögzítés" is the default button.
        QTest::keyClick(dialog.medHourInt, Qt::Key_Return);
        // If Enter did not close the dialog, it is rejected so WithDialog can return.
        if (dialog.isVisible())
            dialog.reject();
    });
    // Manual mode is stored and the timer is stopped.
    EXPECT_FALSE(frontend->Controller().Config.AutoConn);
    EXPECT_EQ(Remaining(), "A kapcsolat felépítés kézi vezérlésű.");
    EXPECT_FALSE(frontend->Timer().IsEnabled());
}

TEST_F(ScheduleDialogTest, AFailedWriteIsShownAndTheProgramLeavesTheDialogState)
{
    // The file is replaced behind the program's back by one that does not decipher.
    dir.Write("Vendalorn.ini", "[ConnStart]\r\nplain text\r\n");
    std::string error;
    // The watch set up here stays active during the dialog and records the error box shown when
    // the write fails.
    const auto watch = WhenModal<QMessageBox>([&](QMessageBox& box) {
        error = Text(box.text());
        box.button(QMessageBox::Ok)->click();
    });
    // Even cancel tries to rewrite the file, and that write fails here.
    WithDialog([&](TfrmConnStarting& dialog) { QTest::mouseClick(dialog.bibCancel, Qt::LeftButton); });
    EXPECT_FALSE(error.empty());
    // The failed write leaves the file's bytes unchanged.
    EXPECT_EQ(testsupport::TempDir::Read(dir / "Vendalorn.ini"), "[ConnStart]\r\nplain text\r\n");
    EXPECT_FALSE(frontend->Controller().IsBusy());
    // The controller is released and the countdown restarts from a full hour despite the failure.
    EXPECT_EQ(Remaining(), kHourLeft);
}

TEST_F(ScheduleDialogTest, ShowsItsTexts)
{
    WithDialog([&](TfrmConnStarting& dialog) {
        EXPECT_EQ(Text(dialog.windowTitle()), "Kapcsolat felépítés");
        EXPECT_EQ(Text(dialog.cbxAutoConn->text()), "Automatikus kapcsolat");
        EXPECT_EQ(Text(dialog.rbuInterval->text()), "Meghatározott időközönként");
        EXPECT_EQ(Text(dialog.rbuFixTime->text()), "Állandó időpontban");
        // The repetition list has two items: weekly first, then daily.
        EXPECT_EQ(dialog.cbbIteration->count(), 2);
        EXPECT_EQ(Text(dialog.cbbIteration->itemText(0)), "Hetente");
        EXPECT_EQ(Text(dialog.cbbIteration->itemText(1)), "Naponta");
        EXPECT_EQ(Text(dialog.bibOrder->text()), "Rögzítés");
        EXPECT_TRUE(dialog.bibOrder->isDefault());
        EXPECT_EQ(Text(dialog.bibCancel->text()), "Mégsem");
        std::vector<std::string> labels;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            labels.push_back(Text(label->text()));
        // Labels come in findChildren order: day, hour, minute and second for the interval panel,
        // then again for the fixed-time panel.
        EXPECT_EQ(labels, (std::vector<std::string>{"nap", "óra", "perc", "mp.", "nap", "óra", "perc", "mp."}));
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
}

}  // namespace
