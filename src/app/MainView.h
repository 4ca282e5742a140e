#pragma once

#include "app/CycleOutcome.h"

#include <cstdint>
#include <string>

namespace app {

// The main window as the controller and the workers see it. Each front-end
// implements it (the Qt window, the headless printer, the tests' recorder).
// Every call is made on the user-interface thread: workers reach the view only
// from steps they run through the UI dispatcher.
class MainView {
public:
    // The read-only counter fields of the window, each shown as a decimal number.
    enum class Counter {
        PopMails,   // messages found on the servers so far in the cycle
        PopMail,    // messages handled so far in the cycle
        PopSize,    // size of the current server's messages handled so far
        SmtpMails,  // files found to be sent
        SmtpMail,   // files sent so far
    };

    enum class Progress {
        Send,     // one step per handled file of the current server
        Receive,  // one step per handled message of the current server
    };

    virtual ~MainView() = default;

    virtual void SetCounter(Counter counter, std::int32_t value) = 0;
    virtual void SetProgress(Progress bar, int minimum, int maximum, int position) = 0;
    virtual void StepProgress(Progress bar) = 0;
    // The status line: the last error a worker reported.
    virtual void SetStatusText(const std::string& text) = 0;
    // The schedule line: time left until the next cycle, or why there is none.
    virtual void SetRemainingTime(const std::string& text) = 0;
    // A cycle has ended: when, and which servers failed. A front-end that
    // does not show it leaves it.
    virtual void CycleEnded(const CycleOutcome& /*outcome*/) {}
};

}  // namespace app
