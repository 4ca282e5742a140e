/*
 * Recovers after receive processes that died in the middle of storing. Before a set of staged
 * renames, PendingEntry builds a journal entry naming the message and each temporary and final
 * path. ClearUpAfterDeadAgents later either completes every rename of such an entry and records
 * the message, or removes its files; either way it drops the entry. It also deletes temporary
 * files left by processes that no longer exist.
 */
#include "receive/Leftovers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace receive {

namespace {

constexpr char kPending[] = "pending";
// A zero byte cannot occur in a path, so it separates the fields without ambiguity.
constexpr char kSeparator = '\0';

bool Exists(const std::string& path)
{
    struct stat status {};
    // Uses lstat, so a symbolic link counts as present without being followed.
    return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> Split(const std::string& entry)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t end; (end = entry.find(kSeparator, at)) != std::string::npos; at = end + 1)
        parts.push_back(entry.substr(at, end - at));
    parts.push_back(entry.substr(at));
    return parts;
}

// The folders of the files it finished go into finished.
void FinishOrUndo(app::Journal& journal, const std::string& pending, std::set<std::string>& finished)
{
    const std::vector<std::string> parts = Split(pending);
    StagedFiles::Renames renames;
    // The fields are "pending", the message, then pairs of temporary and final paths; an unpaired
    // last field is ignored.
    for (std::size_t i = 2; i + 1 < parts.size(); i += 2)
        renames.emplace_back(parts[i], parts[i + 1]);
    bool finishable = true;
    for (const auto& [temporary, final] : renames)
        finishable = finishable && Exists(temporary) != Exists(final);
    for (const auto& [temporary, final] : renames) {
        // The first failed rename stops all further renames and switches to undoing.
        if (finishable && Exists(temporary))
            finishable = SystemStoreFileOps().Rename(temporary, final) == 0;
    }
    if (finishable) {
        for (const auto& [temporary, final] : renames)
            finished.insert(std::filesystem::path(final).parent_path().string());
        journal.Add(parts[1]);
    } else {
        // Undoing removes the temporary where it remains and otherwise the final file, so pairs
        // renamed before a failure are taken back as well.
        for (const auto& [temporary, final] : renames) {
            if (Exists(temporary))
                ::unlink(temporary.c_str());
            else
                ::unlink(final.c_str());
        }
    }
    journal.Remove(pending);
}

// ".vendalorn-<pid>-...part" of a process that is gone.
bool DeadTemporary(const std::string& name)
{
    constexpr std::string_view prefix = ".vendalorn-";
    if (name.rfind(prefix, 0) != 0 || name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0)
        return false;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
    // kill with signal 0 only probes, and ESRCH means there is no such process. For example,
    // ".vendalorn-4242-7.part" yields pid 4242 from atol's leading digits.
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void RemoveDeadTemporaries(const std::filesystem::path& folder, int depth)
{
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        // Symbolic links to folders are not followed; depth 0 looks only at the folder itself.
        if (item.is_directory(error) && !item.is_symlink(error)) {
            if (depth > 0)
                RemoveDeadTemporaries(item.path(), depth - 1);
        } else if (DeadTemporary(name)) {
            ::unlink(item.path().c_str());
        }
    }
}

}  // namespace

std::string PendingEntry(const std::string& message, const StagedFiles::Renames& renames)
{
    std::string entry = std::string(kPending) + kSeparator + message;
    for (const auto& [temporary, final] : renames)
        entry += kSeparator + temporary + kSeparator + final;
    return entry;
}

void ClearUpAfterDeadAgents(app::Journal& journal, const std::vector<std::string>& inboxFolders,
                            const std::vector<std::string>& foreignRoots)
{
    const std::string prefix = std::string(kPending) + kSeparator;
    std::vector<std::string> pending;
    // Entries are collected first, because FinishOrUndo adds and removes journal entries.
    for (const std::string& entry : journal.Entries())
        if (entry.rfind(prefix, 0) == 0)
            pending.push_back(entry);
    std::set<std::string> finished;
    for (const std::string& entry : pending)
        FinishOrUndo(journal, entry, finished);
    // Folders and journal are synced only when some pending entry was handled.
    if (!pending.empty()) {
        for (const std::string& folder : finished)
            SystemStoreFileOps().SyncFileSystem(folder);
        journal.Sync();
    }
    for (const std::string& folder : inboxFolders)
        RemoveDeadTemporaries(folder.empty() ? "." : folder, 0);
    // The dated foreign folders lie up to three levels below their root.
    for (const std::string& root : foreignRoots)
        RemoveDeadTemporaries(root.empty() ? "." : root, 3);
}

}  // namespace receive
