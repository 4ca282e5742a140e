/*
 * Writes the files of one message so that they appear together or not at all. Add creates each
 * file in its target folder under a fresh temporary name, opened with O_EXCL, and writes it; the
 * file is flushed at once unless a batch defers the flushes. Commit looks for a variant number
 * that is free for every file, announces the renames and makes them without replacing anything,
 * taking them back when one fails. It then flushes the folders or hands them to the batch. The
 * destructor removes every file still under a temporary name.
 */
#include "receive/StagedFiles.h"

#include "qorvutils/Files.h"
#include "qorvutils/QorvExcept.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace receive {

namespace {

constexpr const char* kModule = "receive/StagedFiles";
// The highest variant number Commit tries before it gives up with EEXIST.
constexpr int kMaxVariant = 9999;

[[noreturn]] void Raise(int error, const char* function, const std::string& path)
{
    throw QorvExceptSys(error, QorvErrPos(kModule, function), StrVector(path));
}

// A name of our own, unlikely to be taken; creation with O_EXCL makes sure.
std::string TemporaryName()
{
    // The process id, a shared counter and a per-thread random number keep names from different
    // agents and threads apart; a collision only makes Add try again.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    return ".vendalorn-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(random()) + ".part";
}

// "name~n.ext": the number goes in front of the last extension, as the send
// side numbers the files it places.
std::string Variant(const std::string& name, int number)
{
    const std::size_t dot = name.rfind('.');
    const std::string suffix = "~" + std::to_string(number);
    // Without a dot, or with only a leading one, the number goes at the end: "readme" gives
    // "readme~1", ".profile" gives ".profile~1", "a.tar.gz" gives "a.tar~1.gz".
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

bool Exists(const std::string& path)
{
    struct stat status {};
    // Uses lstat, so a dangling symbolic link still counts as a taken name.
    return ::lstat(path.c_str(), &status) == 0;
}

int SyncFolder(StoreFileOps& ops, const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ops.Sync(fd);
    ::close(fd);
    return error;
}

}  // namespace

int StoreFileOps::Write(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // An interrupted write is retried, and a short write loops on for the rest of the
            // bytes.
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int StoreFileOps::Sync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int StoreFileOps::Rename(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the kernel refuse a taken name with EEXIST in one step, with no gap
    // between a check and the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS mean the flag is not supported there; any other error, EEXIST included, is
    // returned as it is.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without no-replace renames: a hard link is never made
    // over an existing name either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    // The file already stands under its final name, so a failed unlink of the temporary name is
    // not reported.
    return 0;
}

int StoreFileOps::SyncFileSystem(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // syncfs flushes the whole file system that holds folder, so one call covers every file of a
    // batch on it.
    const int error = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

StoreFileOps& SystemStoreFileOps()
{
    static StoreFileOps ops;
    return ops;
}

StagedFiles::StagedFiles(StoreFileOps& ops, Logger log, Announcer announce, std::set<std::string>* batch)
    : ops_(ops), log_(std::move(log)), announce_(std::move(announce)), batch_(batch)
{
}

StagedFiles::~StagedFiles()
{
    RemoveTemporaries();
}

void StagedFiles::Add(const std::string& givenFolder, const std::string& name, std::string_view bytes)
{
    // A folder left empty in the settings is the working folder, never "/".
    const std::string folder = givenFolder.empty() ? "." : givenFolder;
    Files::CreateDir(folder, true);
    std::string temporary;
    int fd = -1;
    // Loops only while the name is taken (EEXIST). Any other open failure raises and names the
    // intended final path.
    while (fd < 0) {
        temporary = folder + "/" + TemporaryName();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            Raise(errno, "StagedFiles::Add", folder + "/" + name);
    }
    int error = ops_.Write(fd, bytes);
    // Without a batch each file is flushed here. With one, the batch owner flushes the file system
    // later.
    if (error == 0 && batch_ == nullptr)
        error = ops_.Sync(fd);
    // A close error is reported only when nothing failed before it, so the first errno is kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The temporary file is removed before raising, so a failed Add leaves nothing behind and
    // files_ is unchanged.
    if (error != 0) {
        ::unlink(temporary.c_str());
        Raise(error, "StagedFiles::Add", folder + "/" + name);
    }
    // Two files of one set under one name (two preserved names alike) both
    // stay: the later one gets a number of its own.
    std::string unique = name;
    // Makes names unique only within this set. A second "a.txt" in one folder becomes "a~1.txt"
    // and a third becomes "a~2.txt"; names already on the disk are left to Commit.
    for (int number = 1; std::any_of(files_.begin(), files_.end(),
                                     [&](const Staged& file) { return file.folder == folder && file.name == unique; });
         ++number)
        unique = Variant(name, number);
    files_.push_back({folder, unique, temporary, {}});
}

int StagedFiles::Place(int number, std::string& failed)
{
    Renames renames;
    for (Staged& file : files_) {
        // Every file takes the same number, so the set keeps one base. With number 2, "x.txt" and
        // "x.dat" become "x~2.txt" and "x~2.dat".
        file.final = file.folder + "/" + (number == 0 ? file.name : Variant(file.name, number));
        renames.emplace_back(file.temporary, file.final);
    }
    // The renames are announced before the first one, so a kill during the loop still leaves every
    // pair on record.
    if (announce_)
        announce_(renames);
    std::size_t placed = 0;
    int error = 0;
    for (; placed < files_.size(); ++placed) {
        if ((error = ops_.Rename(files_[placed].temporary, files_[placed].final)) != 0) {
            failed = files_[placed].folder + "/" + files_[placed].name;
            break;
        }
    }
    if (error == 0)
        return 0;
    // The names given so far go back to their temporary names, so that a
    // later variant can be tried; what cannot go back is not left half done.
    for (std::size_t i = 0; i < placed; ++i) {
        // A file that cannot go back is unlinked and its temporary name cleared, so it stays under
        // no final name and is not removed again later.
        if (ops_.Rename(files_[i].final, files_[i].temporary) != 0) {
            ::unlink(files_[i].final.c_str());
            files_[i].temporary.clear();
        }
    }
    return error;
}

std::vector<std::string> StagedFiles::Commit()
{
    // Names the first file for errors raised before any rename; Place replaces it with the file
    // whose rename failed.
    std::string failed = files_.empty() ? std::string() : files_.front().folder + "/" + files_.front().name;
    int number = 0;
    for (;; ++number) {
        // After numbers 0 to 9999 have all been tried, the temporary files go and EEXIST is
        // raised.
        if (number > kMaxVariant) {
            RemoveTemporaries();
            Raise(EEXIST, "StagedFiles::Commit", failed);
        }
        // A variant with a name that is visibly taken is not even tried.
        if (std::any_of(files_.begin(), files_.end(), [&](const Staged& file) {
                return Exists(file.folder + "/" + (number == 0 ? file.name : Variant(file.name, number)));
            }))
            continue;
        // A name can still be taken between the check and the rename. EEXIST from Place moves on
        // to the next number; any other error ends the set.
        const int error = Place(number, failed);
        if (error == 0)
            break;
        if (error != EEXIST) {
            RemoveTemporaries();
            Raise(error, "StagedFiles::Commit", failed);
        }
    }
    std::vector<std::string> finals;
    std::set<std::string> folders;
    for (Staged& file : files_) {
        // Cleared so that the destructor leaves the named files alone.
        file.temporary.clear();
        finals.push_back(file.final);
        folders.insert(file.folder);
        // Logged only when a variant was used and the plain name exists.
        if (number > 0 && Exists(file.folder + "/" + file.name))
            log_("A(z) " + file.folder + "/" + file.name + " fájl már létezik, az új fájl neve: " + file.final);
    }
    if (batch_ != nullptr) {
        batch_->insert(folders.begin(), folders.end());
        folders.clear();
    }
    for (const std::string& folder : folders) {
        // A folder that cannot be flushed takes back every file of the set by unlinking the final
        // names.
        if (const int error = SyncFolder(ops_, folder)) {
            for (const std::string& done : finals)
                ::unlink(done.c_str());
            files_.clear();
            Raise(error, "StagedFiles::Commit", folder);
        }
    }
    files_.clear();
    return finals;
}

void StagedFiles::RemoveTemporaries()
{
    // Removes only files still under a temporary name; clearing files_ makes a second call do
    // nothing.
    for (const Staged& file : files_)
        if (!file.temporary.empty())
            ::unlink(file.temporary.c_str());
    files_.clear();
}

}  // namespace receive
