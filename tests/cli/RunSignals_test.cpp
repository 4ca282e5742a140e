// The run command as a real process: stopped by SIGTERM or SIGINT in the
// middle of its work, and refused when another agent holds the folder.

#include "../app/TestSettings.h"
#include "RunCli.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// A child process whose standard output and error go to files of dir.
class Child {
public:
    Child(const TempDir& dir, std::vector<std::string> argv) : out_(dir / "child.out"), err_(dir / "child.err")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            pid_ = -1;
    }
    ~Child()
    {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Started() const { return pid_ > 0; }
    std::string Out() const { return Read(out_); }
    std::string Err() const { return Read(err_); }

    // Waits until the output holds text (times times); false after the time limit.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 20s, std::size_t times = 1) const
    {
        const auto count = [&] {
            const std::string out = Out();
            std::size_t found = 0;
            for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++found;
            return found;
        };
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count() < times) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    void Signal(int signal) const { kill(pid_, signal); }

    // The exit status, or nothing when the child has not ended within limit.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }

private:
    static std::string Read(const std::filesystem::path& path)
    {
        return std::filesystem::exists(path) ? TempDir::Read(path) : std::string();
    }

    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Long enough for a loaded machine; a program that ignores the signal waits
// for ever and is caught here.
constexpr auto kShutDownLimit = 10s;

TEST(RunSignals, SigtermDuringACycleWithAServerThatNeverAnswersEndsTheRunWithZero)
{
    TempDir work;
    TempDir output;
    apptest::WriteTestSettings(work, 2);
    // The receive worker hangs on server 1; the send worker waits for it at the meeting.
    Child agent(output, {RUN_FAKE_AGENT, "h", "-", "--once", "-C", work.Path().string()});
    ASSERT_TRUE(agent.Started());
    ASSERT_TRUE(agent.WaitForOutput("A kapcsolat folyamatban van...")) << agent.Out() << agent.Err();

    agent.Signal(SIGTERM);

    EXPECT_EQ(agent.WaitForExit(kShutDownLimit), 0) << agent.Err();
    EXPECT_FALSE(std::filesystem::exists(work / "Vendalorn.Log"));
}

// A loopback port whose connections the system accepts and nobody answers:
// a server that has fallen silent after the connection.
class SilentPort {
public:
    SilentPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(RunSignals, SigtermWhileTheRealWorkersWaitForASilentServerEndsTheRunAtOnce)
{
    SilentPort server;
    ASSERT_NE(server.Port(), 0);
    TempDir work;
    TempDir output;
    apptest::WriteTestSettings(work, 1, "AutoConn=False\r\n", server.Port(), "127.0.0.1");
    Child agent(output, {VENDALORN_CLI, "run", "--once", "-C", work.Path().string()});
    ASSERT_TRUE(agent.Started());
    ASSERT_TRUE(agent.WaitForOutput("A kapcsolat folyamatban van...")) << agent.Out() << agent.Err();
    // Both workers are now waiting for a greeting that never comes; their
    // time-out is a minute, far beyond the limit below.
    std::this_thread::sleep_for(200ms);

    agent.Signal(SIGTERM);

    EXPECT_EQ(agent.WaitForExit(kShutDownLimit), 0) << agent.Out() << agent.Err();
}

TEST(RunSignals, Usr1AndRunNowStartACycleInARunningAgent)
{
    TempDir work;
    TempDir output;
    // Manual schedule: no cycle would ever start by itself.
    apptest::WriteTestSettings(work, 1);
    Child agent(output, {RUN_FAKE_AGENT, "-", "-", "-C", work.Path().string()});
    ASSERT_TRUE(agent.Started());
    ASSERT_TRUE(agent.WaitForOutput("A kapcsolat felépítés kézi vezérlésű.")) << agent.Out() << agent.Err();

    agent.Signal(SIGUSR1);
    ASSERT_TRUE(agent.WaitForOutput("A kapcsolat véget ért (rendben).")) << agent.Out() << agent.Err();

    // The status file and the lock tell "status" and "run --now" about the agent.
    const auto status = testsupport::RunCli({"status", "-C", work.Path().string()});
    EXPECT_NE(status.out.find("Az agent fut"), std::string::npos) << status.out;
    const auto now = testsupport::RunCli({"run", "--now", "-C", work.Path().string()});
    EXPECT_EQ(now.status, 0) << now.err;
    ASSERT_TRUE(agent.WaitForOutput("(rendben).", 20s, 2)) << agent.Out() << agent.Err();

    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.WaitForExit(kShutDownLimit), 0) << agent.Err();
    const auto after = testsupport::RunCli({"run", "--now", "-C", work.Path().string()});
    EXPECT_EQ(after.status, 1);
    EXPECT_NE(after.err.find("no agent is running"), std::string::npos) << after.err;
}

TEST(RunSignals, SecondAgentIsRefusedAndSigintEndsTheFirst)
{
    TempDir work;
    TempDir output;
    // One server on a closed loopback port: the agents here never reach a mail server.
    apptest::WriteTestSettings(work, 1, "AutoConn=True\r\nIDay=1\r\nIHour=0\r\n", 1, "127.0.0.1");
    Child agent(output, {VENDALORN_CLI, "run", "-C", work.Path().string()});
    ASSERT_TRUE(agent.Started());
    ASSERT_TRUE(agent.WaitForOutput("A következő kapcsolat 1 nap")) << agent.Out() << agent.Err();

    const auto second = testsupport::RunCli({"run", "-C", work.Path().string()});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("another agent is already running"), std::string::npos) << second.err;

    agent.Signal(SIGINT);
    EXPECT_EQ(agent.WaitForExit(kShutDownLimit), 0) << agent.Err();
    // Gone with its process, the lock lets the next agent in.
    const auto next = testsupport::RunCli({"run", "--once", "-C", work.Path().string()});
    EXPECT_NE(next.status, 2) << next.err;
    EXPECT_EQ(next.err.find("another agent"), std::string::npos) << next.err;
}

}  // namespace
