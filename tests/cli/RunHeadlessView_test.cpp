/*
 * Checks cli::HeadlessView in both modes chosen by its second constructor argument: without a
 * terminal only changes of state are printed, one line each; on a terminal the countdown is
 * redrawn in place. Each view lives in an inner block so it is gone before out is read.
 */
#include "cli/HeadlessView.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The two countdowns differ only in their numbers; the expected output shows that a tick of the
// countdown is not a new state.
const char* const kCountdown1 = "A következő kapcsolat 0 nap 01 óra 00 perc 00 mp. múlva.";
const char* const kCountdown2 = "A következő kapcsolat 0 nap 00 óra 59 perc 59 mp. múlva.";
const char* const kRunning = "A kapcsolat folyamatban van...";

TEST(RunHeadlessView, WithoutTerminalEachChangeOfStateIsOneLine)
{
    std::ostringstream out;
    {
        cli::HeadlessView view(out, false);
        view.SetRemainingTime(kCountdown1);
        view.SetRemainingTime(kCountdown2);  // the same countdown ticking
        view.SetRemainingTime(kCountdown2);
        view.SetRemainingTime(kRunning);
        view.SetStatusText("Sikertelen POP3 kapcsolódás. A szerver nem válaszol.");
        view.SetStatusText("Sikertelen POP3 kapcsolódás. A szerver nem válaszol.");
        view.SetCounter(app::MainView::Counter::PopMails, 3);
        view.SetRemainingTime(kCountdown1);
    }
    EXPECT_EQ(out.str(), std::string(kCountdown1) + "\n" + kRunning + "\n" +
                             "Sikertelen POP3 kapcsolódás. A szerver nem válaszol.\n" + kCountdown1 + "\n");
}

TEST(RunHeadlessView, OnATerminalTheCountdownRewritesItsLine)
{
    std::ostringstream out;
    {
        cli::HeadlessView view(out, true);
        view.SetRemainingTime(kCountdown1);
        view.SetRemainingTime(kCountdown2);
        view.SetStatusText("hiba");
        view.SetRemainingTime(kRunning);
    }
    // \r returns to the start of the line, ESC [K erases what is left of it, and the status text
    // first ends the countdown line with a newline.
    EXPECT_EQ(out.str(), std::string(kCountdown1) + "\r" + kCountdown2 + "\x1b[K\n" + "hiba\n" + kRunning + "\n");
}

}  // namespace
