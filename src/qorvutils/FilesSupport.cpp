/*
 * Carries out the POSIX steps behind the file library: raising its exceptions, reading directory
 * entries into FolderEntry records, checking permissions and identity, and moving or copying
 * files. Apart from RaiseSys and RaiseFile, which throw, these functions report failure by
 * returning false or an errno value. ListFolder calls ReadEntry for each name, and MoveEntry falls
 * back to CopyContents when a rename cannot cross file systems. DirCloser and Descriptor close the
 * stream or descriptor on every early return.
 */
#include "qorvutils/FilesSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "qorvutils/Files.h"
#include "qorvutils/QorvExcept.h"

namespace qorvutils {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool StatxOf(const std::string& path, int flags, struct statx& st)
{
    return statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

// Calendar values of a file time; an absurd time gives the empty value
// rather than stopping a whole enumeration.
qorvDate::QorvDateTime TimeOf(const struct statx_timestamp& stamp)
{
    try {
        return Files::FileTimeToQorvTime(std::timespec{stamp.tv_sec, stamp.tv_nsec});
    } catch (const QorvExceptBase&) {
        return {};
    }
}

// Loops because write may store fewer bytes than asked; an interrupted call is retried, any other
// failure returns its errno, and 0 means every byte was written.
int WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace

void RaiseSys(int error, const char* function, const std::string& path, std::source_location where)
{
    throw QorvExceptSys(error, QorvErrPos(kFileModule, function, where), StrVector(path));
}

void RaiseFile(int code, const char* function, StrVector args, std::source_location where)
{
    throw QorvFileExcept(code, QorvErrPos(kFileModule, function, where), std::move(args));
}

bool ReadEntry(const std::string& path, const std::string& name, FolderEntry& entry)
{
    struct statx st {};
    // The first statx does not follow links, so a link is seen as one; the target is then statted,
    // and if it exists its data replace the link's, while a dangling link keeps its own.
    if (!StatxOf(path, AT_SYMLINK_NOFOLLOW, st))
        return false;
    entry.link = S_ISLNK(st.stx_mode);
    if (entry.link) {
        struct statx target {};
        if (StatxOf(path, 0, target))
            st = target;
    }
    QorvFileInfo& info = entry.info;
    info.Name = name;
    // The 64-bit size is passed as its low, then its high, 32-bit half.
    info.Size = qvULonglong(static_cast<std::uint32_t>(st.stx_size), static_cast<std::uint32_t>(st.stx_size >> 32));
    info.Attributes = 0;
    if (S_ISDIR(st.stx_mode))
        info.Attributes |= QorvFileInfo::Folder;
    if (!name.empty() && name[0] == '.')
        info.Attributes |= QorvFileInfo::Hidden;
    if ((st.stx_mode & S_IWUSR) == 0)
        info.Attributes |= QorvFileInfo::ReadOnly;
    info.Modified = TimeOf(st.stx_mtime);
    info.Accessed = TimeOf(st.stx_atime);
    // When the file system gives no birth time, the modification time is used instead.
    info.Created = (st.stx_mask & STATX_BTIME) ? TimeOf(st.stx_btime) : info.Modified;
    entry.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    return true;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    // An empty folder opens the working folder, and the entry paths built below are then the bare
    // names; otherwise folder must end with '/' for folder + name to form a path.
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (const dirent* item = readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FolderEntry entry;
        // An entry that vanished since the listing is simply not reported.
        if (ReadEntry(folder + name, name, entry)) {
            entry.info.FullName = folder + name;
            entries.push_back(std::move(entry));
        }
    }
    return true;
}

platform::Mask FileMask(const std::string& mask)
{
    return platform::Mask(mask == "*.*" ? "*" : mask);
}

bool HasWildcard(const std::string& name)
{
    return name.find_first_of("*?[") != std::string::npos;
}

bool EntryExists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsReadOnly(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

int SetReadOnly(const std::string& path, bool readOnly)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    // Making read-only clears the write bits of owner, group and others (0644 becomes 0444);
    // clearing it adds only the owner's bit (0444 becomes 0644). The 07777 mask passes only
    // permission bits to chmod.
    const mode_t mode = readOnly ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
    return chmod(path.c_str(), mode & 07777) == 0 ? 0 : errno;
}

bool SameEntry(const std::string& first, const std::string& second)
{
    struct stat a {
    }, b{};
    // Device and inode are compared without following links, so two hard links to one file match
    // but a symbolic link and its target do not.
    return lstat(first.c_str(), &a) == 0 && lstat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int MoveEntry(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing an existing target.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without no-replace renames: check, then rename.
        if (EntryExists(to))
            return EEXIST;
        if (rename(from.c_str(), to.c_str()) == 0)
            return 0;
        error = errno;
    }
    if (error != EXDEV)
        return error;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0)
        return errno;
    // Only regular files are copied across devices; a folder, link or other entry keeps the EXDEV
    // error.
    if (!S_ISREG(st.st_mode))
        return EXDEV;
    if (const int copyError = CopyContents(from, to))
        return copyError;
    // If the source cannot be removed, the copy is deleted so the file does not end up in both
    // places.
    if (unlink(from.c_str()) != 0) {
        error = errno;
        unlink(to.c_str());
        return error;
    }
    return 0;
}

int CopyContents(const std::string& from, const std::string& to)
{
    Descriptor source;
    source.fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0)
        return errno;
    struct stat st {};
    if (fstat(source.fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    Descriptor target;
    // O_EXCL refuses an existing target, which keeps MoveEntry's no-replace rule; the creation
    // mode is limited to 0777 until fchmod below.
    target.fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (target.fd < 0)
        return errno;
    int error = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(source.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        if ((error = WriteAll(target.fd, buffer.data(), static_cast<std::size_t>(got))) != 0)
            break;
    }
    if (error == 0) {
        // Times and the full mode are applied only after every byte was written, with fchmod last
        // so the 07777 bits land on the finished file.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(target.fd, times);
        fchmod(target.fd, st.st_mode & 07777);
    }
    // Close can report a delayed write error, so it fails the copy when nothing failed earlier; fd
    // is then reset so the Descriptor does not close it a second time.
    if (close(target.fd) != 0 && error == 0)
        error = errno;
    target.fd = -1;
    if (error != 0)
        unlink(to.c_str());
    return error;
}

}  // namespace qorvutils
