// The windows' sizes follow their texts at the desktop's font: at scales 1,
// 1.5 and 2 every line of the main window holds the longest text it can
// show, the counters the widest number and the menu bar all its titles, and
// the dialogs show every text whole; the status line cuts a long error and
// keeps it whole in its tip, and opens the log's end.

#include "GuiFixture.h"

#include "gui/LogView.h"
#include "gui/StatusLine.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <climits>

namespace {

using guitest::Text;

// Countdown text with three-digit days and two-digit hours, minutes and seconds; the layout test
// sets it so the countdown label must have room for at least this much.
constexpr char kLongestCountdown[] = "A következő kapcsolat 999 nap 23 óra 59 perc 59 mp. múlva.";
// A typical error text; at every scale the status line must show it uncut.
constexpr char kUsualError[] = "Sikertelen POP3 kapcsolódás. A szerver nem válaszol.";

// Whether the label shows its whole text on one line.
::testing::AssertionResult Fits(const QLabel& label)
{
    // The label's own font metrics are used, so the check follows the scaled application font
    // rather than a fixed size.
    const QFontMetrics metrics = label.fontMetrics();
    // contentsRect leaves out the frame and margins, so the room compared is only the area the
    // text can be drawn in.
    const QRect room = label.contentsRect();
    if (metrics.horizontalAdvance(label.text()) <= room.width() && metrics.height() <= room.height())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << Text(label.text()) << "\" needs "
                                         << metrics.horizontalAdvance(label.text()) << " x " << metrics.height()
                                         << ", has " << room.width() << " x " << room.height();
}

::testing::AssertionResult Fits(const QLineEdit& edit)
{
    // The frame option is filled as for the edit itself, so the style computes the text area
    // inside the edit's frame.
    QStyleOptionFrame option;
    option.initFrom(&edit);
    // The frame width is set from the style's default, so subElementRect subtracts a frame from
    // the room.
    option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
    const QRect room = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const int needed = edit.fontMetrics().horizontalAdvance(edit.text());
    // Strictly less: a text needing 60 pixels in a 60-pixel area fails.
    if (needed < room.width())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << Text(edit.text()) << "\" needs " << needed << ", has "
                                         << room.width();
}

// Builds a finished cycle with `servers` entries that each carry an error text; 120 of them give
// the last-cycle label a three-digit failure count.
app::CycleOutcome ManyFailed(int servers)
{
    // A fixed end time and an empty server list, filled below.
    app::CycleOutcome outcome{{2026, 12, 31, 23, 59, 59}, {}};
    for (int i = 0; i < servers; ++i)
        outcome.Servers.push_back({"mail.example", "hiba"});
    return outcome;
}

// The application's font grown by the scale, as a desktop at 144 or 192 dpi
// (or a larger font setting) gives it.
class WindowScaleTest : public guitest::GuiTest, public ::testing::WithParamInterface<double> {
protected:
    // Scales the application font before each test, so every window made afterwards is laid out at
    // that scale.
    void SetUp() override
    {
        GuiTest::SetUp();
        original_ = QApplication::font();
        QFont scaled = original_;
        // A font set in pixels reports a point size of -1, so its pixel size is scaled instead and
        // truncated: 13 px at 1.5 gives 19.
        if (original_.pointSizeF() > 0)
            scaled.setPointSizeF(original_.pointSizeF() * GetParam());
        else
            scaled.setPixelSize(static_cast<int>(original_.pixelSize() * GetParam()));
        QApplication::setFont(scaled);
    }
    // The base fixture is torn down first, then the unscaled font is restored, so the next
    // parameter starts from the original size.
    void TearDown() override
    {
        GuiTest::TearDown();
        QApplication::setFont(original_);
    }

    // The application font as it was before scaling.
    QFont original_;
};

TEST_P(WindowScaleTest, EveryTextFitsItsPlace)
{
    WriteSettings(1);
    TfrmMain& window = Make().MainWindow();
    // The countdown label uses the application font rather than a size of its own, so scaling
    // reaches it.
    EXPECT_EQ(window.labRemainingTime->font().pointSizeF(), QApplication::font().pointSizeF())
        << "the window takes the desktop's font";
    // INT_MIN prints as eleven characters, the widest int, so each counter field must hold the
    // longest number it could show.
    for (auto counter :
         {app::MainView::Counter::PopMails, app::MainView::Counter::PopMail, app::MainView::Counter::PopSize,
          app::MainView::Counter::SmtpMails, app::MainView::Counter::SmtpMail})
        window.SetCounter(counter, INT_MIN);
    // Set before show, so the window's layout is computed with the error already in place.
    window.SetStatusText(kUsualError);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The size after the window is first shown; later text changes must leave it unchanged.
    const QSize size = window.size();

    // Runs once with the manual-control text and once with the longest countdown.
    for (const char* text : {"A kapcsolat felépítés kézi vezérlésű.", kLongestCountdown}) {
        window.SetRemainingTime(text);
        window.CycleEnded(ManyFailed(120));
        // Lets any layout or resize caused by the new texts happen before the size and fits are
        // checked.
        QApplication::processEvents();
        EXPECT_EQ(window.size(), size) << "the window keeps its size while its texts change";
        // Hidden labels are skipped, since they take no room in the window.
        for (const QLabel* label : window.centralWidget()->findChildren<QLabel*>()) {
            if (label->isVisible()) {
                EXPECT_TRUE(Fits(*label));
            }
        }
    }
    // The text is compared after the window is shown at this scale, so the status line's room is
    // already known.
    EXPECT_EQ(Text(window.stbMain->text()), kUsualError) << "the usual error is not cut";
    for (const QLineEdit* edit : window.centralWidget()->findChildren<QLineEdit*>()) {
        if (edit->isVisible()) {
            EXPECT_TRUE(Fits(*edit));
        }
    }

    // Every menu title must have a non-empty place lying wholly inside the menu bar.
    const QMenuBar& menu = *window.menuBar();
    for (QAction* title : menu.actions()) {
        const QRect place = menu.actionGeometry(title);
        EXPECT_FALSE(place.isEmpty()) << Text(title->text());
        EXPECT_TRUE(menu.rect().contains(place)) << Text(title->text());
    }
    // The menu bar shows a tool button for titles that do not fit; a visible one means some title
    // has been moved into its menu.
    for (const QToolButton* more : menu.findChildren<QToolButton*>())
        EXPECT_FALSE(more->isVisible()) << "no menu title is pushed behind the overflow button";

    // Equal minimum and maximum sizes fix the window's size.
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the user cannot resize it";
}

// A button, box or list whose text would be cut is smaller than it asks to be.
::testing::AssertionResult Whole(const QWidget& widget)
{
    // Buttons and combo boxes base their size hint on their text, so a widget smaller than its
    // hint in either direction fails.
    const QSize wanted = widget.sizeHint();
    if (widget.width() >= wanted.width() && widget.height() >= wanted.height())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Text(widget.objectName()) << " wants " << wanted.width() << " x "
                                         << wanted.height() << ", has " << widget.width() << " x " << widget.height();
}

void ExpectEverythingFits(QDialog& dialog)
{
    // The dialog is shown without exec, so the checks run while it is open and the test is not
    // blocked.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Each line edit gets a two-digit value before its width is checked.
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
        edit->setText(QStringLiteral("99"));
    QApplication::processEvents();
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        // Labels showing a pixmap are skipped, since Fits measures only text.
        if (label->isVisible() && label->pixmap().isNull()) {
            EXPECT_TRUE(Fits(*label)) << Text(dialog.windowTitle());
        }
    }
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        EXPECT_TRUE(Fits(*edit)) << Text(dialog.windowTitle());
    }
    for (const QWidget* widget : dialog.findChildren<QAbstractButton*>()) {
        EXPECT_TRUE(Whole(*widget)) << Text(dialog.windowTitle());
    }
    for (const QWidget* widget : dialog.findChildren<QComboBox*>()) {
        EXPECT_TRUE(Whole(*widget)) << Text(dialog.windowTitle());
    }
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "the user cannot resize it";
    // Closes the dialog, so a later call can open the next one.
    dialog.reject();
}

TEST_P(WindowScaleTest, TheDialogsFitTheirTexts)
{
    WriteSettings(1);
    gui::Frontend& made = Make();
    // The about box and the schedule dialog are checked in turn, each at the parameter's scale.
    ExpectEverythingFits(made.AboutBox());
    ExpectEverythingFits(made.ScheduleDialog());
}

// Each test in the suite runs once per scale factor.
INSTANTIATE_TEST_SUITE_P(Scales, WindowScaleTest, ::testing::Values(1.0, 1.5, 2.0));

using StatusLineTest = guitest::GuiTest;

TEST_F(StatusLineTest, ALongErrorIsCutAndKeptWholeInTheTipWithItsTime)
{
    WriteSettings(1);
    TfrmMain& window = Make().MainWindow();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Far longer than the status line is wide, so it has to be cut.
    const std::string error =
        "Sikertelen SMTP küldés: 554 5.7.1 <orders@example.test>: Relay access denied "
        "by the policy of mail.example.test; ask the postmaster";
    // The clock's time becomes the bracketed prefix of the tooltip.
    clock.Set({2026, 12, 13, 1, 2, 3});
    window.SetStatusText(error);

    const QString shown = window.stbMain->text();
    // The cut text ends in a single ellipsis character.
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("…"))) << Text(shown);
    // With the ellipsis removed, the rest must be the error's own beginning, so text is only taken
    // off the end.
    EXPECT_TRUE(QString::fromStdString(error).startsWith(shown.chopped(1))) << Text(shown);
    EXPECT_TRUE(Fits(*window.stbMain));
    // The tooltip holds the full error after the time stamp and three spaces.
    EXPECT_EQ(Text(window.stbMain->toolTip()), "[2026.12.13 - 01.02.03]   " + error);
    // Message() returns the whole text whatever the label shows.
    EXPECT_EQ(Text(window.stbMain->Message()), error);

    // One second later a short error replaces the long one; the tooltip's time moves on, so each
    // status text gets its own time stamp.
    clock.Set({2026, 12, 13, 1, 2, 4});
    window.SetStatusText(kUsualError);
    EXPECT_EQ(Text(window.stbMain->text()), kUsualError);
    EXPECT_EQ(Text(window.stbMain->toolTip()), std::string("[2026.12.13 - 01.02.04]   ") + kUsualError);
}

TEST_F(StatusLineTest, AClickOpensTheLogsLastLinesAndLeavesTheLogAsItIs)
{
    WriteSettings(1);
    std::string log;
    // Writes ten more lines than the log view shows, each ending in CR LF.
    for (int i = 1; i <= gui::LogView::kLines + 10; ++i)
        log += "[2026.12.13 - 01.02.03]   sor " + std::to_string(i) + "\r\n";
    dir.Write("Vendalorn.Log", log);
    TfrmMain& window = Make().MainWindow();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // A left click on the status line opens the log view.
    QTest::mouseClick(window.stbMain, Qt::LeftButton);

    ASSERT_NE(window.frmLog, nullptr);
    EXPECT_TRUE(window.frmLog->isVisible());
    EXPECT_TRUE(window.frmLog->medLog->isReadOnly());
    // Splitting on the line feed gives exactly kLines entries, so the view shows no carriage
    // returns and no empty last line.
    const QStringList lines = window.frmLog->medLog->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), gui::LogView::kLines);
    // The first ten lines are left out: with kLines + 10 lines written, the last one is "sor 60",
    // so kLines is 50 and the view starts at "sor 11".
    EXPECT_EQ(Text(lines.front()), "[2026.12.13 - 01.02.03]   sor 11");
    EXPECT_EQ(Text(lines.back()), "[2026.12.13 - 01.02.03]   sor 60");
    // Opening the view leaves the log file's bytes unchanged.
    EXPECT_EQ(testsupport::TempDir::Read(dir / "Vendalorn.Log"), log);
}

}  // namespace
