/*
 * Starts a program or opens a file from one command text and does not wait for it.
 * SplitProcessName finds where the file name ends in a text that may contain blanks. StartProcess
 * then runs that file directly, leaves a bare name to the PATH search, or hands a non-executable
 * file to xdg-open. Started children go into a list shared under a mutex and are reaped on the
 * next start.
 */
#include "platform/ProcessStart.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Splits at single spaces only: runs of spaces give no empty pieces, and tabs stay inside pieces.
std::vector<std::string> SplitAtBlanks(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t blank = text.find(' ', start);
        const std::size_t end = blank == std::string::npos ? text.size() : blank;
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of PATH that holds a regular file of this bare name, or "".
std::string FindInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return {};
    const std::string folders = path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t colon = folders.find(':', start);
        const std::size_t end = colon == std::string::npos ? folders.size() : colon;
        // An empty PATH entry, such as one between two colons or after a trailing colon, stands
        // for the current folder.
        const std::string folder = end > start ? folders.substr(start, end - start) + "/" : "./";
        if (IsRegularFile(folder + name))
            return folder;
        start = end + 1;
    }
    return {};
}

bool NamesFile(const std::string& candidate)
{
    if (candidate.find('/') != std::string::npos)
        return IsRegularFile(candidate);
    // A bare name counts when it is a regular file in the current folder or in any PATH folder.
    return IsRegularFile(candidate) || !FindInPath(candidate).empty();
}

ProcessCall SplitAt(const std::string& program, std::vector<std::string> parameters)
{
    const std::size_t slash = program.rfind('/');
    ProcessCall call;
    // Folder keeps its trailing slash so that Folder + File rebuilds the path: "bin/tool" becomes
    // "bin/" and "tool".
    call.Folder = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
    call.File = slash == std::string::npos ? program : program.substr(slash + 1);
    call.Parameters = std::move(parameters);
    return call;
}

ProcessCall SplitByExtension(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return SplitAt(name, {});
    // Everything from the last dot is split at blanks. "notes.txt -v" gives ".txt" and "-v", so
    // the file is "notes.txt" with "-v" as its parameter.
    std::vector<std::string> pieces = SplitAtBlanks(name.substr(dot));
    const std::string extension = pieces.empty() ? std::string() : pieces.front();
    if (!pieces.empty())
        pieces.erase(pieces.begin());
    return SplitAt(name.substr(0, dot) + extension, std::move(pieces));
}

std::string AbsolutePath(const std::string& path)
{
    if (path.front() == '/')
        return path;
    char* folder = ::getcwd(nullptr, 0);
    if (folder == nullptr)
        return {};
    std::string absolute = std::string(folder) + "/" + path;
    std::free(folder);
    return absolute;
}

// Children started here and not yet reaped.
std::mutex childrenMutex;
std::vector<pid_t> children;

void ReapEnded()
{
    // waitpid returns the pid of an ended child and -1 on error, and both remove it from the list.
    // Only a running child (0) stays.
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void Spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
           bool searchPath)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int result = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                                  : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only a child that started is recorded, and the caller holds childrenMutex.
    if (result == 0)
        children.push_back(pid);
}

}  // namespace

ProcessCall SplitProcessName(const std::string& name)
{
    const std::vector<std::string> pieces = SplitAtBlanks(name);
    std::string candidate;
    // Prefixes are tried from shortest to longest, with pieces rejoined by single spaces. For
    // "/opt/My App/run -x", "/opt/My" is not a file but "/opt/My App/run" is, which leaves "-x" as
    // the parameter.
    for (std::size_t count = 0; count < pieces.size(); ++count) {
        candidate += (count == 0 ? "" : " ") + pieces[count];
        if (NamesFile(candidate))
            return SplitAt(candidate, {pieces.begin() + static_cast<std::ptrdiff_t>(count) + 1, pieces.end()});
    }
    // When no prefix names a file, the text is split after its extension instead.
    return SplitByExtension(name);
}

void StartProcess(const std::string& name)
{
    const ProcessCall call = SplitProcessName(name);
    if (call.File.empty())
        return;
    std::lock_guard lock(childrenMutex);
    ReapEnded();

    const std::string local = call.Folder.empty() ? "./" + call.File : call.Folder + call.File;
    std::vector<std::string> arguments{call.File};
    arguments.insert(arguments.end(), call.Parameters.begin(), call.Parameters.end());
    // A bare name with no file of that name in the current folder is left to the PATH search of
    // posix_spawnp.
    if (call.Folder.empty() && !IsRegularFile(local)) {
        Spawn(call.File, arguments, {}, true);  // a program on the PATH
        return;
    }
    // The child changes into its folder before the file is looked up, so the
    // path must not be relative.
    const std::string absolute = AbsolutePath(local);
    if (absolute.empty())
        return;
    // An executable runs with its absolute path as argv[0], inside its folder when the name had
    // one. Any other file is opened with xdg-open when that is on the PATH, and otherwise nothing
    // happens.
    if (::access(absolute.c_str(), X_OK) == 0) {
        arguments.front() = absolute;
        Spawn(absolute, arguments, call.Folder, false);
    } else if (!FindInPath("xdg-open").empty()) {
        Spawn("xdg-open", {"xdg-open", absolute}, {}, true);
    }
}

}  // namespace platform
