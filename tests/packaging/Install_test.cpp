// "cmake --install" into a temporary prefix: what lands where, whether systemd
// accepts the units, and the installed agent started the way the system unit
// starts it, then stopped the way systemd stops it.

#include "ShellCommand.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using packagingtest::Quoted;
using packagingtest::Shell;
using testsupport::TempDir;

// The value of the first "Key=" line of a unit file, or "" when it has none.
std::string UnitValue(const std::string& unit, const std::string& key)
{
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Install : public testing::Test {
protected:
    void SetUp() override
    {
        const auto [status, output] = Shell(std::string(Quoted(CMAKE_COMMAND)) + " --install " +
                                                Quoted(TEST_BINARY_DIR) + " --prefix " + Quoted(prefix_.Path()),
                                            scratch_);
        ASSERT_EQ(status, 0) << output;
    }

    std::string SystemUnit() const { return TempDir::Read(prefix_ / "lib/systemd/system/vendalorn@.service"); }
    std::string UserUnit() const { return TempDir::Read(prefix_ / "lib/systemd/user/vendalorn@.service"); }

    TempDir prefix_;
    TempDir scratch_;
};

TEST_F(Install, ProgramsLibraryHeaderDesktopEntryAndUnitsLandUnderThePrefix)
{
    std::vector<std::string> expected = {"bin/vendalorn-cli",
                                         "bin/selvaro-cli",
                                         "include/selvaro/selvaro.h",
                                         "lib/systemd/system/vendalorn@.service",
                                         "lib/systemd/user/vendalorn@.service",
                                         "lib/sysusers.d/vendalorn.conf",
                                         "lib/tmpfiles.d/vendalorn.conf",
                                         "etc/logrotate.d/vendalorn",
                                         "share/bash-completion/completions/vendalorn-cli",
                                         "share/man/man1/vendalorn.1",
                                         "share/man/man1/vendalorn-cli.1",
                                         "share/man/man1/selvaro-cli.1",
                                         "share/man/man5/vendalorn.ini.5",
                                         "share/doc/Vendalorn/README.md",
                                         "share/doc/Vendalorn/examples/Vendalorn.ini.example"};
    if (GUI_BUILT) {
        expected.push_back("bin/vendalorn");
        expected.push_back("share/applications/vendalorn.desktop");
        expected.push_back("share/vendalorn/vendalorn-autostart.desktop");
    }
    for (const std::string& path : expected)
        EXPECT_TRUE(fs::is_regular_file(prefix_ / path)) << path;
    bool library = false;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_.Path()))
        library = library || entry.path().filename() == "libselvaro.so";
    EXPECT_TRUE(library) << "libselvaro.so is not installed";

    // Both units start the program of this installation, in the folder the
    // instance names; the system unit as the configured user.
    const std::string cli = (prefix_ / "bin/vendalorn-cli").string();
    for (const std::string& unit : {SystemUnit(), UserUnit()}) {
        EXPECT_EQ(UnitValue(unit, "ExecStart"), cli + " run -C %f");
        EXPECT_EQ(UnitValue(unit, "WorkingDirectory"), "%f");
        EXPECT_EQ(UnitValue(unit, "Restart"), "on-failure");
    }
    EXPECT_EQ(UnitValue(SystemUnit(), "User"), SERVICE_USER);
    EXPECT_EQ(UnitValue(UserUnit(), "User"), "");
}

TEST_F(Install, SystemdAcceptsTheSystemAndTheUserUnit)
{
    if (Shell("command -v systemd-analyze", scratch_).first != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    // A unit that is surely valid shows whether systemd-analyze can work here
    // at all (a container may lack what it needs).
    scratch_.Write("check/control.service", "[Service]\nExecStart=/bin/true\n");
    const auto control =
        Shell("systemd-analyze verify " + Quoted((scratch_ / "check/control.service").string()), scratch_);
    if (control.first != 0)
        GTEST_SKIP() << "systemd-analyze verify does not work in this environment: " << control.second;

    // An instance for an agent folder, named as "systemd-escape --path" names it.
    const fs::path agent = scratch_ / "agent folder";
    fs::create_directories(agent);
    const auto escaped = Shell("systemd-escape --path " + Quoted(agent.string()), scratch_);
    ASSERT_EQ(escaped.first, 0) << escaped.second;
    const std::string instance = "vendalorn@" + escaped.second.substr(0, escaped.second.find('\n')) + ".service";

    // The user unit is checked by the system manager too: a user manager needs
    // a login session, and the unit uses nothing that differs between the two.
    // The man pages the units name are looked up among those installed.
    for (const auto& [kind, text] : {std::pair{"system", SystemUnit()}, std::pair{"user", UserUnit()}}) {
        const fs::path unit = scratch_.Write(std::string(kind) + "/" + instance, text);
        const auto [status, output] = Shell(
            "MANPATH=" + Quoted((prefix_ / "share/man").string()) + " systemd-analyze verify " + Quoted(unit.string()),
            scratch_);
        EXPECT_EQ(status, 0) << kind << " unit:\n" << output;
        EXPECT_EQ(output.find("vendalorn@"), std::string::npos) << kind << " unit:\n" << output;
    }
}

// The user a test run of the system unit's command runs as: when the test
// runs as root, the unit's user if this machine has it, else "nobody", as
// systemd would switch to it; otherwise the test's own user.
struct ServiceAccount {
    uid_t uid;
    gid_t gid;
};

std::optional<ServiceAccount> AccountToSwitchTo(const std::string& unitUser)
{
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* entry = ::getpwnam(unitUser.c_str());
    if (entry == nullptr)
        entry = ::getpwnam("nobody");
    if (entry == nullptr)
        return std::nullopt;
    return ServiceAccount{entry->pw_uid, entry->pw_gid};
}

// The installed agent as a child process, started like the unit starts it:
// in its working folder, as its user, output to one file (the journal).
class UnitProcess {
public:
    UnitProcess(const std::vector<std::string>& argv, const fs::path& workingDirectory, const fs::path& output,
                const std::optional<ServiceAccount>& account)
        : output_(output)
    {
        // Everything the child needs is made before the fork: after it, only
        // async-signal-safe calls.
        std::vector<std::string> args = argv;
        std::vector<char*> pointers;
        for (std::string& arg : args)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        const std::string folder = workingDirectory.string();
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0))
                ::_exit(126);
            if (::chdir(folder.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
                ::_exit(126);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(out);
    }
    ~UnitProcess()
    {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    UnitProcess(const UnitProcess&) = delete;
    UnitProcess& operator=(const UnitProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    std::string Output() const { return fs::exists(output_) ? TempDir::Read(output_) : std::string(); }

    bool WaitForOutput(const std::string& text) const
    {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (Output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    void Signal(int signal) const { kill(pid_, signal); }

    // The exit status (128 + signal when a signal ended it), or nothing when
    // the process has not ended within the limit.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (std::chrono::steady_clock::now() >= end)
                break;
            else
                std::this_thread::sleep_for(20ms);
        }
        return status_;
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST_F(Install, InstalledAgentStartedAsTheUnitStartsItEndsWithZeroOnSigterm)
{
    // An agent folder set up as the README tells: settings written with the
    // installed vendalorn-cli, automatic cycles once a day.
    const fs::path agent = scratch_ / "agent";
    fs::create_directories(agent);
    const fs::path plain = scratch_.Write("settings.txt",
                                          "[ConnStart]\nAutoConn=True\nTimeingType=Interval\n"
                                          "IDay=1\nIHour=0\nIMin=0\nISec=0\n[System]\nServerCount=1\n"
                                          "[Server1]\nServer=127.0.0.1\nLogin=u\nPassword=p\n"
                                          "SenderAddr=u@example\nForeignDirRoot=\n");
    const fs::path cli = prefix_ / "bin/vendalorn-cli";
    const auto encoded = Shell(Quoted(cli.string()) + " settings encode " + Quoted(plain.string()) + " -o " +
                                   Quoted((agent / "Vendalorn.ini").string()),
                               scratch_);
    ASSERT_EQ(encoded.first, 0) << encoded.second;

    // The unit's command line split at blanks, then %f, the folder the
    // instance names, filled into each word, as systemd does.
    const std::string unit = SystemUnit();
    const fs::path workingDirectory = ReplaceAll(UnitValue(unit, "WorkingDirectory"), "%f", agent.string());
    std::vector<std::string> argv;
    std::istringstream words(UnitValue(unit, "ExecStart"));
    for (std::string word; words >> word;)
        argv.push_back(ReplaceAll(word, "%f", agent.string()));
    ASSERT_GE(argv.size(), 1u) << unit;
    ASSERT_EQ(argv[0], cli.string());

    // Run as root, the test runs the agent as the unit's user (or nobody),
    // who owns the agent folder, as a service account would.
    const std::optional<ServiceAccount> account = AccountToSwitchTo(UnitValue(unit, "User"));
    if (account) {
        for (const fs::path& dir : {prefix_.Path(), scratch_.Path()})
            fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
        for (const fs::path& path : {agent, agent / "Vendalorn.ini"})
            ASSERT_EQ(::chown(path.c_str(), account->uid, account->gid), 0) << path;
    }

    UnitProcess process(argv, workingDirectory, scratch_ / "agent.out", account);
    ASSERT_TRUE(process.Started());
    ASSERT_TRUE(process.WaitForOutput("A következő kapcsolat 1 nap")) << process.Output();
    if (account) {
        struct stat lock {};
        ASSERT_EQ(::stat((agent / "Vendalorn.lock").c_str(), &lock), 0);
        EXPECT_EQ(lock.st_uid, account->uid) << "the agent did not run as the unit's user";
    }

    // systemd stops a service with SIGTERM (the unit keeps the default), and
    // with Restart=on-failure only a status other than 0 would bring it back.
    process.Signal(SIGTERM);
    EXPECT_EQ(process.WaitForExit(10s), 0) << process.Output();
    EXPECT_FALSE(fs::exists(agent / "Vendalorn.Log")) << TempDir::Read(agent / "Vendalorn.Log");
}

}  // namespace
