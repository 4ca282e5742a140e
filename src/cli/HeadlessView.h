#pragma once

#include "app/MainView.h"

#include <iosfwd>
#include <string>

namespace cli {

// The main window of a headless run: the status text and the schedule line
// are printed as lines when they change; counters and progress bars are not
// shown. On a terminal the ticking countdown rewrites its own line; elsewhere
// (a log file, a journal) a countdown is printed once, when it starts, so the
// output holds one line per change of state rather than one per second.
class HeadlessView final : public app::MainView {
public:
    HeadlessView(std::ostream& out, bool terminal);
    ~HeadlessView() override;
    HeadlessView(const HeadlessView&) = delete;
    HeadlessView& operator=(const HeadlessView&) = delete;

    void SetCounter(Counter, std::int32_t) override {}
    void SetProgress(Progress, int, int, int) override {}
    void StepProgress(Progress) override {}
    void SetStatusText(const std::string& text) override;
    void SetRemainingTime(const std::string& text) override;
    // A line of its own: a log entry, a cycle's summary.
    void PrintLine(const std::string& text);

private:
    void EndOpenLine();

    std::ostream& out_;
    const bool terminal_;
    std::string status_;
    std::string remaining_;
    bool lineOpen_ = false;  // terminal only: the cursor stands after the countdown
};

}  // namespace cli
