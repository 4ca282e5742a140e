#pragma once

#include "app/MainView.h"

#include <array>
#include <cstdint>

namespace app {

// The main window as the workers reach it: every call goes on to the real
// view, and the counters' last values are kept, for the cycle's status.
// UI thread only, like every view call.
class CountingView final : public MainView {
public:
    explicit CountingView(MainView& view) : view_(view) {}

    void SetCounter(Counter counter, std::int32_t value) override
    {
        values_[static_cast<std::size_t>(counter)] = value;
        view_.SetCounter(counter, value);
    }
    void SetProgress(Progress bar, int minimum, int maximum, int position) override
    {
        view_.SetProgress(bar, minimum, maximum, position);
    }
    void StepProgress(Progress bar) override { view_.StepProgress(bar); }
    void SetStatusText(const std::string& text) override { view_.SetStatusText(text); }
    void SetRemainingTime(const std::string& text) override { view_.SetRemainingTime(text); }

    std::int32_t Value(Counter counter) const { return values_[static_cast<std::size_t>(counter)]; }

private:
    MainView& view_;
    std::array<std::int32_t, 5> values_{};
};

}  // namespace app
