/*
 * Plans and performs the move of a group of outbox files that share a base name with an outgoing
 * (trigger) file. OutboxFiles sorts a folder's names into groups keyed by trigger base, and Group
 * hands one out. PlanGroup turns the group and its rename rules into a list of moves. MoveGroup
 * carries them out through GroupFileOps and moves back what it moved when one fails, and Moved
 * then updates the grouping to the new names. Moves refuse to replace an existing file, raising
 * file error 704.
 */
#include "send/FileGroup.h"

#include "mail/LumoMsgText.h"
#include "platform/Mask.h"
#include "qorvutils/Files.h"
#include "qorvutils/FilesSupport.h"
#include "qorvutils/QorvExcept.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace send {

namespace fs = std::filesystem;

namespace {

// Numbered variants tried before a group gives up on a crowded target folder.
constexpr int kMaxVariant = 9999;

// The name without its last extension.
std::string BaseName(const std::string& name)
{
    // "order.v2.txt" gives "order.v2"; a name without a dot is its own base.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool Exists(const std::string& path)
{
    std::error_code error;
    // symlink_status looks at the name itself, so a symbolic link counts as present even when its
    // target is gone.
    return fs::exists(fs::symlink_status(path, error));
}

bool SameFolder(const std::string& a, const std::string& b)
{
    std::error_code error;
    // A path that cannot be resolved counts as a different folder.
    const fs::path left = fs::weakly_canonical(a, error);
    if (error)
        return false;
    const fs::path right = fs::weakly_canonical(b, error);
    return !error && left == right;
}

[[noreturn]] void RaiseFile(std::int32_t code, const std::string& path, const char* function)
{
    throw QorvFileExcept(code, QorvErrPos("FileGroup", function), StrVector(path));
}

[[noreturn]] void RaiseSystem(int error, const std::string& path, const char* function)
{
    throw QorvExceptSys(error, QorvErrPos("FileGroup", function), StrVector(path));
}

// The member's final name by the rename rules, in member order.
std::vector<std::string> RenamedSuffixes(const FileGroup& group, const std::vector<RenameStep>& renames,
                                         std::string& lastPath)
{
    // The suffix is the member's name after the base and its dot: base "order" and member
    // "order.txt" give "txt".
    std::vector<std::string> suffixes;
    for (const std::string& member : group.Members)
        suffixes.push_back(member.substr(group.Base.size() + 1));

    // The outgoing file was found by its extension without regard to case
    // ("ORDER.SND" for "snd"), so a rule naming that extension in another
    // case still means it, as long as no member has the rule's exact name.
    const std::string triggerSuffix = group.Trigger.substr(group.Base.size() + 1);
    // An exact suffix match wins wherever it stands; failing that, the still-unrenamed trigger
    // matches a case-insensitively equal suffix; -1 means no member.
    auto holder = [&](const std::string& suffix) {
        std::ptrdiff_t trigger = -1;
        for (std::size_t i = 0; i < suffixes.size(); ++i) {
            if (suffixes[i] == suffix)
                return static_cast<std::ptrdiff_t>(i);
            if (group.Members[i] == group.Trigger && suffixes[i] == triggerSuffix &&
                mail::msgtext::Lower(suffix) == mail::msgtext::Lower(triggerSuffix))
                trigger = static_cast<std::ptrdiff_t>(i);
        }
        return trigger;
    };
    for (const RenameStep& rule : renames) {
        lastPath = JoinPath(group.Dir, group.Base + "." + rule.From);
        const std::ptrdiff_t source = holder(rule.From);
        // A rule naming a suffix that no member has raises 705.
        if (source < 0)
            RaiseFile(705, lastPath, "send::PlanGroup");
        if (rule.To == rule.From)
            continue;
        // A rule whose new name some member already holds, after the rules before it, raises 704.
        if (holder(rule.To) >= 0)
            RaiseFile(704, JoinPath(group.Dir, group.Base + "." + rule.To), "send::PlanGroup");
        // Rules apply in order, so "txt" to "dat" followed by "dat" to "old" renames the same
        // member twice.
        suffixes[static_cast<std::size_t>(source)] = rule.To;
    }
    return suffixes;
}

// Orders moves within one folder so that none lands on a member that has not
// moved away yet; the trigger goes as late as it can.
std::vector<FileMove> OrderInPlace(std::vector<FileMove> pending, const std::string& trigger)
{
    std::vector<FileMove> ordered;
    // A move is ready when no other pending move still leaves from the name it lands on.
    auto ready = [&](const FileMove& move) {
        for (const FileMove& other : pending)
            if (&other != &move && other.From == move.To)
                return false;
        return true;
    };
    while (!pending.empty()) {
        auto pick = pending.end();
        // The first ready move that is not the trigger's is taken; the trigger's move is taken
        // only when it is the sole ready one.
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (!ready(*it))
                continue;
            if (it->From != trigger) {
                pick = it;
                break;
            }
            if (pick == pending.end())
                pick = it;
        }
        if (pick == pending.end())  // the rules swap names: no order avoids a replace
            RaiseFile(704, pending.front().To, "send::PlanGroup");
        ordered.push_back(*pick);
        pending.erase(pick);
    }
    return ordered;
}

void CopyAcross(const std::string& from, const std::string& to)
{
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        RaiseSystem(errno, from, "send::SystemGroupFileOps::Move");
    struct stat info {};
    if (::fstat(source, &info) != 0) {
        const int error = errno;
        ::close(source);
        RaiseSystem(error, from, "send::SystemGroupFileOps::Move");
    }
    // O_EXCL refuses an existing target, and the copy gets the source's permission bits.
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (target < 0) {
        const int error = errno;
        ::close(source);
        if (error == EEXIST)
            RaiseFile(704, to, "send::SystemGroupFileOps::Move");
        RaiseSystem(error, to, "send::SystemGroupFileOps::Move");
    }

    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        // Writes may be partial, so the loop repeats until the whole chunk is written or an error
        // other than EINTR occurs.
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(target, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error != 0)
            break;
    }
    // The copy must be on disk before the original goes.
    if (error == 0 && ::fsync(target) != 0)
        error = errno;
    // The copy keeps the source's access and modification times.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(target, times);
    if (::close(target) != 0 && error == 0)
        error = errno;
    ::close(source);
    // The original goes only after the copy is written, synced and closed.
    if (error == 0 && ::unlink(from.c_str()) != 0)
        error = errno;
    // On any failure, including failure to unlink the original, the copy is removed, so the file
    // remains only under its old name.
    if (error != 0) {
        ::unlink(to.c_str());
        RaiseSystem(error, to, "send::SystemGroupFileOps::Move");
    }
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name)
{
    // "/out/" or "/out" with "a.txt" both give "/out/a.txt"; an empty folder gives the name alone.
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

OutboxFiles::OutboxFiles(std::string dir, const std::vector<std::string>& names, const std::string& triggerMask)
    : dir_(std::move(dir))
{
    // Names matching the trigger mask are the outgoing files, and their bases are the group keys.
    const platform::Mask outgoing = qorvutils::FileMask(triggerMask);
    std::unordered_set<std::string> bases;
    for (const std::string& name : names)
        if (outgoing.Matches(name)) {
            outgoing_.push_back(name);
            bases.insert(BaseName(name));
        }
    // A name belongs to the longest base it starts with, followed by a dot:
    // "order.v2.sub" goes with "order.v2.txt" when that is waiting too, not
    // with "order.txt".
    for (const std::string& name : names) {
        // Dots are tried from last to first, so the longest known base wins; the trigger itself
        // lands in its own group this way.
        for (std::size_t dot = name.rfind('.'); dot != std::string::npos;
             dot = dot == 0 ? std::string::npos : name.rfind('.', dot - 1)) {
            std::string base = name.substr(0, dot);
            if (bases.count(base) != 0) {
                members_[std::move(base)].push_back(name);
                break;
            }
        }
    }
}

FileGroup OutboxFiles::Group(const std::string& trigger) const
{
    FileGroup group;
    group.Dir = dir_;
    group.Trigger = trigger;
    group.Base = BaseName(trigger);
    // A base with no gathered members leaves Members empty.
    if (const auto found = members_.find(group.Base); found != members_.end())
        group.Members = found->second;
    return group;
}

void OutboxFiles::Moved(const FileGroup& group, const std::vector<FileMove>& moves)
{
    const auto found = members_.find(group.Base);
    if (found == members_.end())
        return;
    std::vector<std::string> members;
    // Unmoved members stay, members renamed within this folder take their new name, and members
    // moved elsewhere leave the group.
    for (const std::string& member : found->second) {
        const std::string path = JoinPath(dir_, member);
        const auto move = std::find_if(moves.begin(), moves.end(), [&](const FileMove& m) { return m.From == path; });
        if (move == moves.end())
            members.push_back(member);
        else if (const std::string name = Files::ExtractFileName(move->To); JoinPath(dir_, name) == move->To)
            members.push_back(name);
    }
    found->second = std::move(members);
}

std::vector<FileMove> PlanGroup(const FileGroup& group, const std::vector<RenameStep>& renames,
                                const std::string& targetDir, std::string& lastPath)
{
    const std::vector<std::string> suffixes = RenamedSuffixes(group, renames, lastPath);
    const std::string trigger = JoinPath(group.Dir, group.Trigger);

    // Within one folder, only members whose name changes move, ordered so that none lands on a
    // member still in place.
    if (targetDir.empty() || SameFolder(group.Dir, targetDir)) {
        std::vector<FileMove> moves;
        for (std::size_t i = 0; i < group.Members.size(); ++i) {
            const std::string renamed = group.Base + "." + suffixes[i];
            if (renamed != group.Members[i])
                moves.push_back({JoinPath(group.Dir, group.Members[i]), JoinPath(group.Dir, renamed)});
        }
        return OrderInPlace(std::move(moves), trigger);
    }

    // Into another folder, every member moves. When a target name is taken, the base gets "~1",
    // "~2" and so on, so "order.txt" may become "order~1.txt".
    for (int variant = 0; variant <= kMaxVariant; ++variant) {
        const std::string base = variant == 0 ? group.Base : group.Base + "~" + std::to_string(variant);
        std::vector<FileMove> moves;
        bool free = true;
        for (std::size_t i = 0; i < group.Members.size() && free; ++i) {
            FileMove move{JoinPath(group.Dir, group.Members[i]), JoinPath(targetDir, base + "." + suffixes[i])};
            free = !Exists(move.To);
            moves.push_back(std::move(move));
        }
        if (!free)
            continue;
        // The trigger moves last, and the others keep their order.
        std::stable_partition(moves.begin(), moves.end(), [&](const FileMove& move) { return move.From != trigger; });
        return moves;
    }
    // Every variant up to 9999 is taken.
    RaiseFile(704, JoinPath(targetDir, group.Trigger), "send::PlanGroup");
}

void SystemGroupFileOps::MakeDir(const std::string& dir)
{
    Files::CreateDir(dir, true);
}

std::vector<std::string> SystemGroupFileOps::ListFiles(const std::string& dir)
{
    std::deque<std::string> paths;
    Files::EnumFiles(dir, "*", paths);
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::string& path : paths)
        names.push_back(Files::ExtractFileName(path));
    return names;
}

void SystemGroupFileOps::Move(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing the target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    if (error == EEXIST)
        RaiseFile(704, to, "send::SystemGroupFileOps::Move");
    // EXDEV means another file system, where rename cannot work, so the file is copied and the
    // original removed.
    if (error == EXDEV) {
        CopyAcross(from, to);
        return;
    }
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace flag: check first, then rename.
        if (Exists(to))
            RaiseFile(704, to, "send::SystemGroupFileOps::Move");
        if (::rename(from.c_str(), to.c_str()) == 0)
            return;
        RaiseSystem(errno, from, "send::SystemGroupFileOps::Move");
    }
    RaiseSystem(error, from, "send::SystemGroupFileOps::Move");
}

void MoveGroup(const std::vector<FileMove>& moves, const std::string& targetDir, GroupFileOps& ops,
               std::string& lastPath)
{
    if (!targetDir.empty()) {
        // lastPath is kept at the path in work, so it names that folder or file when something
        // raises.
        lastPath = targetDir;
        ops.MakeDir(targetDir);
    }
    std::vector<const FileMove*> done;
    try {
        for (const FileMove& move : moves) {
            lastPath = move.From;
            ops.Move(move.From, move.To);
            // Pointers into moves record what has moved, for undoing.
            done.push_back(&move);
        }
    } catch (...) {
        // Take back what moved, so the group is whole in its old place again.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            try {
                // Moves are undone newest first, each target going back to its source name.
                ops.Move((*it)->To, (*it)->From);
            } catch (...) {
                // Nothing more can be done for this file; the others still go back.
            }
        }
        // The move's failure is raised again once the undo is done.
        throw;
    }
}

}  // namespace send
