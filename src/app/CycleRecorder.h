#pragma once

#include "app/Config.h"
#include "app/CycleOutcome.h"
#include "app/MainView.h"

#include <cstddef>
#include <vector>

namespace app {

// The main window as the workers of a cycle see it: every call goes on to the
// front-end's view, and an error shown on the status line is also noted
// against the server both workers are on, so that the cycle's end can tell
// which servers failed. The controller moves it on to the next server when
// both workers are past the current one. UI thread only, as every view call.
class CycleRecorder final : public MainView {
public:
    explicit CycleRecorder(MainView& view) : view_(view) {}

    // A cycle starts over these servers.
    void Begin(const std::vector<stServer>& servers);
    void ServerFinished();
    CycleOutcome End(const LocalTime& end) const;

    void SetCounter(Counter counter, std::int32_t value) override { view_.SetCounter(counter, value); }
    void SetProgress(Progress bar, int minimum, int maximum, int position) override
    {
        view_.SetProgress(bar, minimum, maximum, position);
    }
    void StepProgress(Progress bar) override { view_.StepProgress(bar); }
    void SetStatusText(const std::string& text) override;
    void SetRemainingTime(const std::string& text) override { view_.SetRemainingTime(text); }

private:
    MainView& view_;
    std::vector<CycleOutcome::Server> servers_;
    std::size_t current_ = 0;
};

}  // namespace app
