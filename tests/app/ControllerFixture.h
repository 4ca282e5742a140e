#pragma once

#include "app/Controller.h"

#include "AppTestDoubles.h"
#include "FakeWorkers.h"
#include "TempDir.h"
#include "TestSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace apptest {

// A controller in its own working folder, with a settings file of the given
// schedule and servers, fake front-end parts and scripted workers. The test
// thread is the UI thread.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    void WriteSettings(int servers, const std::string& connStart = "AutoConn=False\r\n")
    {
        WriteTestSettings(dir, servers, connStart);
    }

    std::unique_ptr<TdmDataModule> Make()
    {
        auto controller = std::make_unique<TdmDataModule>(view, ui, timer, clock, workers);
        controller->ShowRemainingTime(true);  // as the main window does when it is created
        return controller;
    }

    // Starts a cycle by command and runs the UI thread until it has ended.
    bool RunCycle(TdmDataModule& controller)
    {
        controller.actCheckNowExecute();
        return ui.RunUntil([&] { return !controller.IsBusy(); });
    }

    std::string Log() const
    {
        const auto path = dir / "Vendalorn.Log";
        return std::filesystem::exists(path) ? testsupport::TempDir::Read(path) : std::string();
    }

    testsupport::TempDir dir;
    FakeClock clock;
    QueueDispatcher ui;
    RecordingView view;
    FakeTimer timer;
    FakeWorkerFactory workers;

private:
    std::filesystem::path previous_;
};

}  // namespace apptest
