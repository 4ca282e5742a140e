// The Debian packages of this build, installed with dpkg into an empty root as
// a machine gets them: where their files land, the service user and folder
// their maintainer scripts make, the system unit as systemd checks and rates
// it, the man pages, the shell completion and the log rotation.

#include "ShellCommand.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using packagingtest::Quoted;
using packagingtest::Shell;
using testsupport::TempDir;

// The service user's name is fixed at build time. The unit, passwd and logrotate checks all
// compare against it.
const std::string kUser = SERVICE_USER;

// The packages to install: every .deb that debian.BuildPackages made, except
// the debug symbols.
std::vector<std::string> Packages()
{
    std::vector<std::string> debs;
    // A missing folder yields an empty list, which SetUp turns into a skip.
    if (!fs::is_directory(PACKAGES_DIR))
        return debs;
    for (const auto& entry : fs::directory_iterator(PACKAGES_DIR)) {
        const std::string name = entry.path().filename().string();
        // Debug-symbol packages are recognised by the -dbgsym_ part of their file names.
        if (name.ends_with(".deb") && name.find("-dbgsym_") == std::string::npos)
            debs.push_back(entry.path().string());
    }
    // Sorted so the dpkg command line is the same on every run, because directory order is
    // unspecified.
    std::sort(debs.begin(), debs.end());
    return debs;
}

bool HasTool(const std::string& tool, const TempDir& scratch)
{
    // command -v exits 0 only when the shell finds the tool.
    return Shell("command -v " + tool, scratch).first == 0;
}

// Splits at newlines. A final newline adds no empty entry, but blank lines in the middle are kept.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each search restarts after the inserted text, so a replacement that contains from is not
// replaced again. Example: from "a" and to "aa" on "a" gives "aa"; the next search starts at 2 and
// finds nothing.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class InstalledPackages : public testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<std::string> debs = Packages();
        // Four matches the packages the tests check: two programs, the library and its development
        // files. Fewer means the build step did not run.
        if (debs.size() < 4)
            GTEST_SKIP() << "no packages in " << PACKAGES_DIR << ": the test debian.BuildPackages was skipped";
        // Fails early rather than letting dpkg refuse partway.
        if (::geteuid() != 0)
            GTEST_SKIP() << "installing into a root with dpkg --root needs root";
        // dpkg --root needs its database under the root: the info and updates folders and an empty
        // status file, as on a machine with nothing installed.
        fs::create_directories(root_ / "var/lib/dpkg/info");
        fs::create_directories(root_ / "var/lib/dpkg/updates");
        root_.Write("var/lib/dpkg/status", "");
        // The root has no libraries, so dependencies are not checked; the
        // maintainer scripts run on this machine against the root (DPKG_ROOT).
        std::string command = "dpkg --root=" + Quoted(root_.Path().string()) +
                              " --force-depends --force-script-chrootless --log=/dev/null -i";
        // All packages go into one dpkg call, so they are unpacked and configured together.
        for (const std::string& deb : debs)
            command += " " + Quoted(deb);
        const auto [status, output] = Shell(command, scratch_);
        ASSERT_EQ(status, 0) << output;
    }

    // A path of the installed system, inside the root.
    fs::path In(const std::string& absolute) const { return root_ / absolute.substr(1); }

    // Queries the root's database through --admindir, never the machine's own. A failing query is
    // reported, but its output is still returned.
    std::string Dpkg(const std::string& arguments) const
    {
        const auto [status, output] =
            Shell("dpkg-query --admindir=" + Quoted((root_ / "var/lib/dpkg").string()) + " " + arguments, scratch_);
        EXPECT_EQ(status, 0) << arguments << ":\n" << output;
        return output;
    }

    // root_ holds the installed system and scratch_ holds command output and test files. Keeping
    // them apart means nothing the tests write shows up in the installed tree.
    TempDir root_;
    TempDir scratch_;
};

TEST_F(InstalledPackages, EachFileLandsInItsPackageWhereDebianLooksForIt)
{
    struct Expected {
        const char* package;
        const char* path;
        bool executable;
    };
    // Each row gives the owning package, the absolute path inside the installed system, and
    // whether the file must carry execute permission.
    const Expected expected[] = {
        {"vendalorn-cli", "/usr/bin/vendalorn-cli", true},
        {"vendalorn-cli", "/lib/systemd/system/vendalorn@.service", false},
        {"vendalorn-cli", "/lib/systemd/user/vendalorn@.service", false},
        {"vendalorn-cli", "/usr/lib/sysusers.d/vendalorn.conf", false},
        {"vendalorn-cli", "/usr/lib/tmpfiles.d/vendalorn.conf", false},
        {"vendalorn-cli", "/etc/logrotate.d/vendalorn", false},
        {"vendalorn-cli", "/usr/share/bash-completion/completions/vendalorn-cli", false},
        {"vendalorn-cli", "/usr/share/man/man1/vendalorn-cli.1.gz", false},
        {"vendalorn-cli", "/usr/share/man/man5/vendalorn.ini.5.gz", false},
        {"vendalorn-cli", "/usr/share/doc/vendalorn-cli/examples/Vendalorn.ini.example", false},
        {"vendalorn", "/usr/bin/vendalorn", true},
        {"vendalorn", "/usr/share/applications/vendalorn.desktop", false},
        {"vendalorn", "/usr/share/icons/hicolor/256x256/apps/vendalorn.png", false},
        {"vendalorn", "/usr/share/vendalorn/vendalorn-autostart.desktop", false},
        {"vendalorn", "/usr/share/man/man1/vendalorn.1.gz", false},
        {"libselvaro0", "/usr/lib/libselvaro.so.0", false},
        {"libselvaro-dev", "/usr/lib/libselvaro.so", false},
        {"libselvaro-dev", "/usr/include/selvaro/selvaro.h", false},
        {"libselvaro-dev", "/usr/bin/selvaro-cli", true},
        {"libselvaro-dev", "/usr/share/man/man1/selvaro-cli.1.gz", false},
    };
    // Each entry is "package path", so a file listed by the wrong package does not count.
    std::set<std::string> listed;
    for (const char* package : {"vendalorn-cli", "vendalorn", "libselvaro0", "libselvaro-dev"}) {
        // With this format, dpkg-query prints exactly this text, with no newline, for a fully
        // configured package.
        EXPECT_EQ(Dpkg("-W -f='${Status}' " + std::string(package)), "install ok installed") << package;
        for (const std::string& path : Lines(Dpkg("-L " + std::string(package)))) {
            // dpkg -L lists the root as /. for every package, and it is not a file to check.
            if (path != "/.")
                listed.insert(std::string(package) + " " + path);
        }
    }
    for (const Expected& file : expected) {
        EXPECT_TRUE(listed.contains(std::string(file.package) + " " + file.path))
            << file.package << " lacks " << file.path;
        // Links (the library's names) must resolve inside the installed system.
        EXPECT_TRUE(fs::is_regular_file(In(file.path))) << file.path;
        // access is checked on the path inside the root, so only the mode bits there matter.
        if (file.executable) {
            EXPECT_EQ(::access(In(file.path).c_str(), X_OK), 0) << file.path;
        }
    }
    // Every listed path must avoid /usr/local and the upstream documents folder, not just the
    // expected paths.
    for (const std::string& entry : listed) {
        // Package names hold no blank, so the first blank in an entry separates package from path.
        const std::string path = entry.substr(entry.find(' ') + 1);
        EXPECT_FALSE(path.starts_with("/usr/local")) << entry;
        EXPECT_FALSE(path.starts_with("/usr/share/doc/Vendalorn")) << entry << ": documents go to the package's folder";
    }

    // The unit starts the packaged program as the service user.
    const std::string unit = TempDir::Read(In("/lib/systemd/system/vendalorn@.service"));
    // Newlines on both sides make the match a whole line, so a longer command or a different path
    // fails.
    EXPECT_NE(unit.find("\nExecStart=/usr/bin/vendalorn-cli run -C %f\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nUser=" + kUser + "\n"), std::string::npos) << unit;
}

TEST_F(InstalledPackages, MaintainerScriptsMakeTheServiceUserAndItsPrivateFolder)
{
    std::vector<std::string> account;
    // The user's passwd line is split at colons into name, password, uid, gid, comment, home and
    // shell.
    for (const std::string& line : Lines(TempDir::Read(In("/etc/passwd")))) {
        if (line.starts_with(kUser + ":")) {
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, ':');)
                account.push_back(field);
        }
    }
    // The count is also wrong when the line is missing, or when several lines start with the name,
    // because their fields would be appended together.
    ASSERT_EQ(account.size(), 7u) << "no user " << kUser << " in the root's /etc/passwd";
    EXPECT_EQ(account[5], "/var/lib/vendalorn");
    EXPECT_EQ(account[6], "/usr/sbin/nologin");
    // A uid below 1000 falls in the system range.
    EXPECT_LT(std::stoi(account[2]), 1000) << "not a system user";

    struct stat folder {};
    ASSERT_EQ(::stat(In("/var/lib/vendalorn").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    // Masking with 07777 drops the file-type bits of st_mode, so only the permission and special
    // bits are compared.
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << "the folder holds the settings with the mail passwords";
    // Owner and group must be the ones the passwd line gives, read from the uid and gid fields.
    EXPECT_EQ(folder.st_uid, static_cast<uid_t>(std::stoul(account[2])));
    EXPECT_EQ(folder.st_gid, static_cast<gid_t>(std::stoul(account[3])));
}

TEST_F(InstalledPackages, SystemdAcceptsTheUnitAndRatesItsExposureThreeOrLower)
{
    if (!HasTool("systemd-analyze", scratch_))
        GTEST_SKIP() << "systemd-analyze is not installed";
    // A trivially valid unit shows whether verify can work here at all. If it cannot, the test
    // skips instead of failing.
    scratch_.Write("check/control.service", "[Service]\nExecStart=/bin/true\n");
    const auto control =
        Shell("systemd-analyze verify " + Quoted((scratch_ / "check/control.service").string()), scratch_);
    if (control.first != 0)
        GTEST_SKIP() << "systemd-analyze verify does not work in this environment: " << control.second;

    // verify looks for the program and the man pages the unit names on this
    // machine: they are those of the root.
    const std::string instance = "vendalorn@var-lib-vendalorn.service";
    const std::string unit = TempDir::Read(In("/lib/systemd/system/vendalorn@.service"));
    // Only the program path is rewritten into the root. The instance name stays the escaped form
    // of the package's folder.
    const fs::path copy = scratch_.Write(
        "verify/" + instance, ReplaceAll(unit, "/usr/bin/vendalorn-cli", In("/usr/bin/vendalorn-cli").string()));
    const auto [verified, verifyOutput] =
        Shell("MANPATH=" + Quoted(In("/usr/share/man").string()) + " systemd-analyze verify " + Quoted(copy.string()),
              scratch_);
    // verify can still print complaints with status 0, so the output is also checked below.
    EXPECT_EQ(verified, 0) << verifyOutput;
    // Any output naming the unit counts as a complaint.
    EXPECT_EQ(verifyOutput.find("vendalorn"), std::string::npos) << verifyOutput;

    // --offline with --root reads the unit from the installed tree instead of asking a running
    // manager.
    const auto [rated, rating] = Shell(
        "systemd-analyze security --offline=true --root=" + Quoted(root_.Path().string()) + " " + instance, scratch_);
    ASSERT_EQ(rated, 0) << rating;
    const std::string marker = "Overall exposure level for " + instance + ": ";
    const std::size_t at = rating.find(marker);
    ASSERT_NE(at, std::string::npos) << rating;
    // stod reads the leading number and stops at the text after it.
    const double exposure = std::stod(rating.substr(at + marker.size()));
    // Three or lower passes; a higher number means more exposure.
    EXPECT_LE(exposure, 3.0) << rating;
}

// What the unit's confinement means for the agent, as far as it can be had
// without systemd: a read-only system with only the agent folder and a
// private temporary folder writable, a user without privileges, no
// capabilities, no new privileges.
TEST_F(InstalledPackages, PackagedAgentRunsConfinedAsTheUnitConfinesIt)
{
    // Both tools are needed: unshare for the private mounts, setpriv to drop the user and
    // privileges.
    if (!HasTool("unshare", scratch_) || !HasTool("setpriv", scratch_))
        GTEST_SKIP() << "unshare and setpriv (util-linux) are not installed";
    const fs::path agent = scratch_ / "agent";
    const fs::path temporary = scratch_ / "tmp";
    fs::create_directories(agent);
    fs::create_directories(temporary);
    // The packaged binary from the root, run on this machine.
    const fs::path cli = In("/usr/bin/vendalorn-cli");
    // An outbox, so that the send side has something to do and connects.
    const fs::path plain =
        scratch_.Write("settings.txt",
                       "[System]\nServerCount=1\n[Server1]\nServer=127.0.0.1\nLogin=a\n"
                       "Password=b\nSenderAddr=a@localhost\nPOP3Port=1\nSMTPPort=1\n"
                       "ForeignDirRoot=\nOutBoxCount=1\n[OutBox_1_1]\nDir=" +
                           (agent / "out").string() +
                           "\nTargetExt=txt\nTargetSrcIniKey=\nTarget=peer@localhost\nSubjectExt=\nSubjectSrcIniKey=\n"
                           "Subject=s\nSubjectSep=\nSubjectPrefix=\nSubjectIniKey=\nBodyExt=\nBodySrcIniKey=\nBody=b\n"
                           "BodySep=\nBodyPrefix=\nBodyIniKey=\nOkMoveDirRoot=\nErrMoveDirRoot=\n");
    // The settings are encoded by the packaged CLI, so the agent reads a file made the way a user
    // would make it.
    const auto encoded = Shell(Quoted(cli.string()) + " settings encode " + Quoted(plain.string()) + " -o " +
                                   Quoted((agent / "Vendalorn.ini").string()),
                               scratch_);
    ASSERT_EQ(encoded.first, 0) << encoded.second;
    // The agent runs as nobody, who must own its folder, its temporary folder and its settings.
    for (const fs::path& dir : {agent, temporary, agent / "Vendalorn.ini"})
        ASSERT_EQ(Shell("chown nobody: " + Quoted(dir.string()), scratch_).first, 0) << dir;
    // others_exec on the temporary parents lets nobody pass through them to reach the agent folder
    // and the program.
    for (const fs::path& dir : {root_.Path(), scratch_.Path()})
        fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);

    // A bind mount of a folder onto itself gives the folder its own mount. That mount can then be
    // made read-write while / stays read-only.
    const auto writable = [](const fs::path& dir) {
        return "mount --bind " + Quoted(dir.string()) + " " + Quoted(dir.string()) + " && mount -o remount,bind,rw " +
               Quoted(dir.string());
    };
    // The order matters. / becomes read-only first, then the two folders are reopened read-write,
    // and only then are privileges dropped, because mounting needs root. exec replaces the shell,
    // so the agent's exit status becomes the command's.
    const std::string confined = "mount -o remount,bind,ro / && " + writable(agent) + " && " + writable(temporary) +
                                 " && TMPDIR=" + Quoted(temporary.string()) +
                                 " exec setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs"
                                 " --inh-caps=-all --bounding-set=-all " +
                                 Quoted(cli.string()) + " run --once -C " + Quoted(agent.string());
    // A harmless unshare first separates a missing mount namespace from a failure of the agent.
    const auto control = Shell("unshare --mount --propagation private true", scratch_);
    if (control.first != 0)
        GTEST_SKIP() << "no mount namespace here: " << control.second;
    // Private propagation keeps the remounts inside the namespace, so the host's / is never made
    // read-only.
    const auto [status, output] = Shell("unshare --mount --propagation private sh -c " + Quoted(confined), scratch_);
    // The server refuses the connection: the cycle logs it and ends with 1.
    EXPECT_EQ(status, 1) << output;
    const std::string log = fs::exists(agent / "Vendalorn.Log") ? TempDir::Read(agent / "Vendalorn.Log") : "";
    // The refusal reached the log, which means the agent could write in its own folder.
    EXPECT_NE(log.find("Connection refused"), std::string::npos) << output;
    // No Read-only error in the log or the output means the agent wrote only where the confinement
    // allows.
    EXPECT_EQ(log.find("Read-only"), std::string::npos) << log;
    EXPECT_EQ(output.find("Read-only"), std::string::npos) << output;
}

TEST_F(InstalledPackages, ManShowsEveryPageAndTheSettingsPageNamesEveryKey)
{
    if (!HasTool("man", scratch_))
        GTEST_SKIP() << "man is not installed";
    // MANWIDTH=200 keeps each settings entry on one line for the search below.
    const std::string manpath = "MANPATH=" + Quoted(In("/usr/share/man").string()) + " MANWIDTH=200 ";
    std::string settingsPage;
    for (const char* page : {"1 vendalorn", "1 vendalorn-cli", "1 selvaro-cli", "5 vendalorn.ini"}) {
        // man -w prints the file it would show. That file must be the root's, not a page installed
        // on this machine.
        const auto [found, file] = Shell(manpath + "man -w " + page, scratch_);
        ASSERT_EQ(found, 0) << page << ": " << file;
        // Only the first path is used when man prints several.
        const std::string path = file.substr(0, file.find('\n'));
        EXPECT_TRUE(path.starts_with(root_.Path().string())) << page << " found outside the root: " << path;
        // Only groff's complaints reach the output; the page goes to /dev/null.
        const auto [status, warnings] =
            Shell("{ " + manpath + "man --warnings -E UTF-8 -l " + Quoted(path) + " >/dev/null; }", scratch_);
        // Any warning output fails the page, not just a nonzero status.
        EXPECT_EQ(status, 0) << page;
        EXPECT_EQ(warnings, "") << page;
        // The rendered settings page is kept for the key check below.
        if (std::string(page) == "5 vendalorn.ini")
            settingsPage = Shell(manpath + "man -E UTF-8 -l " + Quoted(path), scratch_).second;
    }

    // The key list is made at build time: every key of the table is there.
    std::ifstream table(SETTINGS_KEYS_TABLE);
    int keys = 0;
    // Blank lines and lines starting with # are skipped. The key is the text between the first and
    // the second " | ".
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line.starts_with("#"))
            continue;
        const std::size_t begin = line.find(" | ") + 3;
        std::string key = line.substr(begin, line.find(" | ", begin) - begin);
        // Angle brackets are dropped and their contents kept; e.g. a key written as Server<n> is
        // looked for as Servern.
        key.erase(std::remove_if(key.begin(), key.end(), [](char c) { return c == '<' || c == '>'; }), key.end());
        // A key counts only at the seven-space indent of an entry followed by " = ", so a key
        // mentioned only in running text does not count.
        EXPECT_NE(settingsPage.find("\n       " + key + " = "), std::string::npos)
            << key << " is not in vendalorn.ini(5)";
        ++keys;
    }
    // Guards against an empty or misread table passing with no checks.
    EXPECT_GT(keys, 80);
}

TEST_F(InstalledPackages, CompletionOffersActionsOptionsAndFolders)
{
    if (!HasTool("bash", scratch_))
        GTEST_SKIP() << "bash is not installed";
    // A folder and a file in the working folder, for the cases that complete paths: -C offers only
    // the folder, mail parse offers both.
    fs::create_directories(scratch_ / "work/agents");
    scratch_.Write("work/agent.ini", "");
    struct Case {
        std::vector<std::string> words;  // the last one is being completed
        std::set<std::string> offered;
    };
    // Each set must match exactly, so an extra offer fails as surely as a missing one.
    const Case cases[] = {
        {{""}, {"check", "code", "mail", "run", "settings", "status", "--version", "--help"}},
        {{"se"}, {"settings"}},
        {{"settings", ""}, {"decode", "encode", "check", "--help"}},
        {{"settings", "encode", "plain.ini", "-"}, {"-o", "--help"}},
        {{"run", "-C", ""}, {"agents"}},
        {{"run", "--"}, {"--once", "--now", "--trace", "--help"}},
        {{"status", "-"}, {"-C", "--json", "--help"}},
        {{"check", "-"}, {"-C", "--connect", "--json", "--help"}},
        {{"code", "MIME", ""}, {"encode", "decode"}},
        {{"mail", "parse", "agent"}, {"agent.ini", "agents"}},
    };
    const std::string script = In("/usr/share/bash-completion/completions/vendalorn-cli").string();
    for (const Case& c : cases) {
        std::string words = "vendalorn-cli";
        std::string shown = "vendalorn-cli";
        for (const std::string& word : c.words) {
            words += " " + Quoted(word);
            shown += " " + word;
        }
        // COMP_CWORD counts the command as word 0, so words.size() is the index of the last word,
        // the one being completed. COMPREPLY is printed one entry per line.
        const std::string body = "source " + Quoted(script) + "; COMP_WORDS=(" + words +
                                 "); COMP_CWORD=" + std::to_string(c.words.size()) +
                                 "; _vendalorn_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
        // --norc and --noprofile keep the user's own settings out. cd makes the path cases
        // complete relative to work.
        const auto [status, output] = Shell(
            "cd " + Quoted((scratch_ / "work").string()) + " && bash --norc --noprofile -c " + Quoted(body), scratch_);
        EXPECT_EQ(status, 0) << shown << ": " << output;
        // Compared as sets, so order and duplicates do not matter. Empty lines are dropped.
        std::set<std::string> offered;
        for (const std::string& line : Lines(output)) {
            if (!line.empty())
                offered.insert(line);
        }
        EXPECT_EQ(offered, c.offered) << "completing \"" << shown << "\"";
    }
}

TEST_F(InstalledPackages, LogRotationMovesTheLogAwayAndTheAgentMakesItAnew)
{
    if (!HasTool("logrotate", scratch_))
        GTEST_SKIP() << "logrotate is not installed";
    // The packaged snippet for an agent folder and one below it here; the
    // test runs as root, who owns these folders.
    const fs::path agent = scratch_ / "lib/vendalorn";
    // The snippet is pointed at the test folder, and its su line switches to root so logrotate
    // accepts these root-owned folders.
    const std::string snippet =
        ReplaceAll(ReplaceAll(TempDir::Read(In("/etc/logrotate.d/vendalorn")), "/var/lib/vendalorn", agent.string()),
                   "su " + kUser + " " + kUser, "su root root");
    const fs::path config = scratch_.Write("logrotate.conf", snippet);
    // One log at the top folder and one in a subfolder, to show the snippet reaches both.
    scratch_.Write("lib/vendalorn/Vendalorn.Log", "[2026.12.01 - 10.00.00]   old entry\r\n");
    scratch_.Write("lib/vendalorn/shop/Vendalorn.Log", "[2026.12.01 - 10.00.00]   shop entry\r\n");
    // --force rotates whatever the size or age. --state keeps logrotate's record out of the
    // machine's own.
    const auto [rotated, rotateOutput] = Shell(
        "logrotate --force --state " + Quoted((scratch_ / "state").string()) + " " + Quoted(config.string()), scratch_);
    ASSERT_EQ(rotated, 0) << rotateOutput;
    // Rotation moves the content unchanged to .1.
    EXPECT_EQ(TempDir::Read(agent / "Vendalorn.Log.1"), "[2026.12.01 - 10.00.00]   old entry\r\n");
    // The subfolder log is rotated too.
    EXPECT_TRUE(fs::exists(agent / "shop/Vendalorn.Log.1"));
    // No new empty log is made here, because the agent makes the new log itself.
    EXPECT_FALSE(fs::exists(agent / "Vendalorn.Log")) << "logrotate made an empty log";

    // The installed agent, with a server that refuses connections, logs into
    // a new file and leaves the rotated one alone.
    const fs::path cli = In("/usr/bin/vendalorn-cli");
    // An outbox, so that the send side has something to do and connects.
    const fs::path plain =
        scratch_.Write("settings.txt",
                       "[System]\nServerCount=1\n[Server1]\nServer=127.0.0.1\nLogin=a\n"
                       "Password=b\nSenderAddr=a@localhost\nPOP3Port=1\nSMTPPort=1\n"
                       "ForeignDirRoot=\nOutBoxCount=1\n[OutBox_1_1]\nDir=" +
                           (agent / "out").string() +
                           "\nTargetExt=txt\nTargetSrcIniKey=\nTarget=peer@localhost\nSubjectExt=\nSubjectSrcIniKey=\n"
                           "Subject=s\nSubjectSep=\nSubjectPrefix=\nSubjectIniKey=\nBodyExt=\nBodySrcIniKey=\nBody=b\n"
                           "BodySep=\nBodyPrefix=\nBodyIniKey=\nOkMoveDirRoot=\nErrMoveDirRoot=\n");
    const auto encoded = Shell(Quoted(cli.string()) + " settings encode " + Quoted(plain.string()) + " -o " +
                                   Quoted((agent / "Vendalorn.ini").string()),
                               scratch_);
    ASSERT_EQ(encoded.first, 0) << encoded.second;
    // Port 1 on the local host refuses the connection, so the cycle ends with 1 and logs the
    // failure.
    const auto [ran, runOutput] = Shell(Quoted(cli.string()) + " run --once -C " + Quoted(agent.string()), scratch_);
    EXPECT_EQ(ran, 1) << runOutput;
    // The failure lands in a fresh log that names the server address.
    EXPECT_NE(TempDir::Read(agent / "Vendalorn.Log").find("127.0.0.1"), std::string::npos);
    // The rotated file is left as it was.
    EXPECT_EQ(TempDir::Read(agent / "Vendalorn.Log.1"), "[2026.12.01 - 10.00.00]   old entry\r\n");
}

}  // namespace
