/*
 * Runs a program with its standard output on a pipe and keeps the first line it writes.
 * FirstOutputLine creates the pipe, spawns the child onto its write end and closes that end in the
 * parent. It then reads to the end of the output and waits for the exit, with both steps sharing
 * one deadline. Missing the deadline leads to a kill and a reap, and otherwise the exit status
 * decides between an error and the trimmed first line.
 */
#include "platform/ProcessOutput.h"

#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Output beyond this cap is read and dropped.
constexpr std::size_t kMaxOutput = 64 * 1024;

class Pipe {
public:
    Pipe()
    {
        // O_CLOEXEC keeps both ends out of the child except through the dup2 onto its standard
        // output.
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            throw Error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int Read() const { return fds_[0]; }
    int Write() const { return fds_[1]; }
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }

private:
    static void Close(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fds_[2] = {-1, -1};
};

pid_t Spawn(const std::vector<std::string>& argv, int outputFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw Error("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The wait is capped at one second so the deadline is rechecked at least once a second. It is
    // floored at 0 so a past deadline polls without waiting.
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Reads until the end of the output or the cap; the rest is drained so that a
// talkative program does not block on a full pipe. False when the deadline
// passed first.
bool ReadOutput(int fd, Clock::time_point deadline, std::string& output)
{
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, MillisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            if (Clock::now() >= deadline)
                return false;
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file ends the reading, and a read error is treated the same way.
        if (n <= 0)
            return true;
        // Appends only up to the cap: with 65,000 bytes kept and 4,096 read, 536 are kept.
        if (output.size() < kMaxOutput)
            output.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxOutput - output.size()));
    }
}

// The program's wait status once it has ended; nothing when the deadline
// passed first (a program may close its output and go on).
std::optional<int> WaitFor(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        // A waitpid failure is passed on as -1, which the caller reports as an abnormal end.
        if (ended < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Kill(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    // The blocking wait reaps the killed child so it does not remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string FirstOutputLine(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    if (argv.empty() || argv[0].empty())
        throw Error("no program to start");
    const Clock::time_point deadline = Clock::now() + timeout;
    Pipe pipe;
    const pid_t pid = Spawn(argv, pipe.Write());
    // The parent's copy of the write end must be closed, or the read would never see end of file.
    pipe.CloseWrite();
    std::string output;
    std::optional<int> ended;
    if (ReadOutput(pipe.Read(), deadline, output))
        ended = WaitFor(pid, deadline);
    if (!ended) {
        Kill(pid);
        // Whole seconds are shown in s and anything else in ms: 30000 gives "30 s" and 1500 gives
        // "1500 ms".
        const auto ms = timeout.count();
        throw Error(argv[0] + " did not end within " +
                    (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                    " and was stopped");
    }
    const int status = *ended;
    if (status < 0 || !WIFEXITED(status))
        throw Error(argv[0] + " ended abnormally");
    if (WEXITSTATUS(status) != 0)
        throw Error(argv[0] + " ended with status " + std::to_string(WEXITSTATUS(status)));
    // Cuts at the first LF, or keeps everything when there is none.
    output.erase(std::min(output.find('\n'), output.size()));
    if (!output.empty() && output.back() == '\r')
        output.pop_back();
    return output;
}

std::vector<std::string> SplitCommandLine(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : text) {
        // A quote toggles quoting and also starts a word, so "" alone yields one empty word.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

}  // namespace platform
