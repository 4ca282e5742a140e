#include "qorvutils/Files.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qorvutils/FilesSupport.h"
#include "qorvutils/QorvExcept.h"

using qorvutils::RaiseSys;

namespace {

// Opens like open(2), but only a regular file, and never a read-only file for
// writing: this library keeps read-only files as the user marked them. The
// open does not block, so a FIFO (which would wait for a writer for ever) or
// a device is refused at once: EISDIR for a folder, EINVAL for the rest.
int OpenChecked(const std::string& name, int flags)
{
    const int access = flags & O_ACCMODE;
    if (access != O_RDONLY && (flags & O_EXCL) == 0 && qorvutils::IsReadOnly(name)) {
        errno = EACCES;
        return -1;
    }
    const int fd = open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    const int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    // Reads and writes of a regular file block as before.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Translates a mode string into open(2) flags; -1 when it names no creation
// rule or no access.
int ModeFlags(const std::string& mode)
{
    enum class Creation { None, OpenAlways, CreateAlways, OpenExisting, CreateNew };
    Creation creation = Creation::None;
    bool read = false, write = false, sawW = false, sawLowerW = false, sawR = false;
    for (std::size_t i = 0; i < mode.size(); ++i) {
        const bool plus = i + 1 < mode.size() && mode[i + 1] == '+';
        switch (mode[i]) {
        case 'R':
            if (!sawW)
                creation = Creation::OpenAlways;
            read = true;
            write = write || plus;
            sawR = true;
            break;
        case 'W':
            creation = Creation::CreateAlways;
            write = true;
            read = read || plus;
            sawW = true;
            break;
        case 'r':
            if (!sawW && !sawLowerW && !sawR)
                creation = Creation::OpenExisting;
            read = true;
            write = write || plus;
            break;
        case 'w':
            if (!sawW)
                creation = Creation::CreateNew;
            write = true;
            read = read || plus;
            sawLowerW = true;
            break;
        default:  // "s" and anything else: sharing needs no enforcement
            break;
        }
        if (plus)
            ++i;
    }
    if (creation == Creation::None || (!read && !write))
        return -1;
    int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (creation) {
    case Creation::OpenAlways:
        flags |= O_CREAT;
        break;
    case Creation::CreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case Creation::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    default:
        break;
    }
    return flags;
}

// Locks [start, start + length) of the open file description, waiting for
// other holders; length 0 reaches to any future end of the file.
int LockRange(int fd, short type, std::uint64_t start, std::uint64_t length)
{
    if (start > static_cast<std::uint64_t>(LLONG_MAX) || length > static_cast<std::uint64_t>(LLONG_MAX) - start)
        return EOVERFLOW;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

int Unlock(int fd, std::uint64_t start, std::uint64_t length)
{
    return LockRange(fd, F_UNLCK, start, length);
}

int SizeOf(int fd, std::uint64_t& size)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return errno;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

// Appends under a lock on everything from the current end on, so that
// concurrent appenders through this class queue up instead of writing to the
// same offset. The end is read again once the lock is held.
int Append(int fd, const void* buffer, std::size_t count, std::size_t& done, std::uint64_t& offset)
{
    done = 0;
    for (;;) {
        std::uint64_t size = 0;
        if (const int error = SizeOf(fd, size))
            return error;
        if (const int error = LockRange(fd, F_WRLCK, size, 0))
            return error;
        std::uint64_t current = 0;
        int error = SizeOf(fd, current);
        if (error == 0 && current != size) {
            Unlock(fd, size, 0);
            continue;
        }
        offset = size;
        const char* data = static_cast<const char*>(buffer);
        while (error == 0 && done < count) {
            const ssize_t written = pwrite(fd, data + done, count - done, static_cast<off_t>(size + done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                error = errno;
            else
                done += static_cast<std::size_t>(written);
        }
        const int unlockError = Unlock(fd, size, 0);
        return error != 0 ? error : unlockError;
    }
}

}  // namespace

Files::Files(const std::string& name, char mode, bool raise) : name_(name)
{
    fd_ = mode == 'w' ? OpenChecked(name, O_RDWR | O_CREAT | O_EXCL) : OpenChecked(name, O_RDONLY);
    if (fd_ < 0 && mode == 'w' && errno == EEXIST)
        fd_ = OpenChecked(name, O_RDWR);
    if (fd_ < 0 && raise)
        RaiseSys(errno, "Files::OpenFileInternal", name);
}

Files::Files(const std::string& name, const std::string& mode, bool createDirs, bool raise)
{
    OpenFile(name, mode, createDirs, raise);
}

Files::~Files()
{
    if (fd_ >= 0)
        close(fd_);
}

bool Files::OpenFile(const std::string& name, const std::string& mode, bool createDirs, bool raise)
{
    CloseFile(false);
    name_.clear();
    const int flags = ModeFlags(mode);
    if (flags < 0) {
        if (raise)
            RaiseSys(EINVAL, "Files::OpenFileInternalA", name);
        return false;
    }
    if (createDirs && (flags & O_ACCMODE) != O_RDONLY) {
        const std::string folder = ExtractFilePath(ExpandFileName(name, raise), true, true);
        if (!folder.empty() && !DirectoryExist(folder))
            CreateDir(folder, raise);
    }
    fd_ = OpenChecked(name, flags);
    if (fd_ < 0) {
        if (raise)
            RaiseSys(errno, "Files::OpenFileInternalA", name);
        return false;
    }
    name_ = name;
    return true;
}

bool Files::CloseFile(bool raise)
{
    if (fd_ < 0)
        return true;
    // The descriptor is gone after close(2) even when it reports an error.
    const int result = close(fd_);
    fd_ = -1;
    if (result == 0) {
        name_.clear();
        return true;
    }
    if (raise)
        RaiseSys(errno, "Files::CloseFile", name_);
    return false;
}

int Files::Read(void* buffer, std::size_t count, std::uint64_t offset, std::size_t* done, bool raise)
{
    std::size_t got = 0;
    int error = fd_ < 0 ? EBADF : 0;
    if (error == 0 && count > 0) {
        error = LockRange(fd_, F_RDLCK, offset, count);
        if (error == 0) {
            char* data = static_cast<char*>(buffer);
            while (got < count) {
                const ssize_t part = pread(fd_, data + got, count - got, static_cast<off_t>(offset + got));
                if (part < 0 && errno == EINTR)
                    continue;
                if (part < 0)
                    error = errno;
                if (part <= 0)
                    break;
                got += static_cast<std::size_t>(part);
            }
            const int unlockError = Unlock(fd_, offset, count);
            if (error == 0)
                error = unlockError;
        }
    }
    if (done)
        *done = got;
    if (error != 0 && raise)
        RaiseSys(error, "Files::Read", name_);
    return error;
}

std::size_t Files::ReadData(void* buffer, std::size_t count, std::uint64_t offset)
{
    std::size_t got = 0;
    return Read(buffer, count, offset, &got, false) == 0 ? got : 0;
}

int Files::Write(const void* buffer, std::size_t count, std::size_t* done, bool raise)
{
    std::size_t written = 0;
    std::uint64_t offset = 0;
    int error = fd_ < 0 ? EBADF : 0;
    if (error == 0 && count > 0)
        error = Append(fd_, buffer, count, written, offset);
    if (done)
        *done = written;
    if (error != 0 && raise)
        RaiseSys(error, "Files::Write", name_);
    return error;
}

std::uint64_t Files::AddData(const void* buffer, std::size_t count)
{
    if (fd_ < 0)
        return kNoOffset;
    std::size_t written = 0;
    std::uint64_t offset = 0;
    return Append(fd_, buffer, count, written, offset) == 0 ? offset : kNoOffset;
}

std::uint64_t Files::GetLength(bool raise)
{
    if (fd_ < 0)
        return 0;
    std::uint64_t size = 0;
    if (const int error = SizeOf(fd_, size)) {
        if (raise)
            RaiseSys(error, "Files::GetLength", name_);
        return kNoOffset;
    }
    return size;
}
