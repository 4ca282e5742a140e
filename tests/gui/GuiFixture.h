#pragma once

// A QApplication for the whole test program, and a front-end in its own
// working folder with a settings file, a clock the test sets and scripted
// workers.

#include "gui/Frontend.h"

#include "../app/AppTestDoubles.h"
#include "../app/FakeWorkers.h"
#include "../app/TestSettings.h"
#include "TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace guitest {

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

inline std::string Text(const QString& text)
{
    return text.toStdString();
}

// Runs handle on the next modal window of type W once it is open (a dialog
// shown with exec() blocks the test until handle closes it). Polls, because
// the window appears inside the blocking call; the watch ends when the
// returned object goes, whether or not such a window came.
template <typename W>
[[nodiscard]] std::unique_ptr<QTimer> WhenModal(std::function<void(W&)> handle)
{
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(10);
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        timer->stop();
        handle(*window);
    });
    timer->start();
    return poll;
}

// Waits, running the event loop, until done holds or time is up.
inline bool RunUntil(const std::function<bool()>& done, int limitMs = 20000)
{
    return QTest::qWaitFor(done, limitMs);
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
    }
    void TearDown() override
    {
        frontend.reset();
        std::filesystem::current_path(previous_);
    }

    void WriteSettings(int servers, const std::string& connStart = "AutoConn=False\r\n")
    {
        apptest::WriteTestSettings(dir, servers, connStart);
    }

    gui::Frontend& Make(bool useTray = false)
    {
        frontend = std::make_unique<gui::Frontend>(workers, clock, useTray);
        return *frontend;
    }

    std::string Remaining() const { return Text(frontend->MainWindow().labRemainingTime->text()); }

    testsupport::TempDir dir;
    apptest::FakeClock clock;
    apptest::FakeWorkerFactory workers;
    std::unique_ptr<gui::Frontend> frontend;

private:
    std::filesystem::path previous_;
};

}  // namespace guitest
