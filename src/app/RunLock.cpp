/*
 * Keeps one agent per folder with an exclusive, non-blocking flock on the lock file, held through
 * the open descriptor and released when the descriptor is closed. The winner writes its process
 * number into the file. Holder probes the same file with a shared, non-blocking lock to tell
 * whether an agent holds it, and which one.
 */
#include "app/RunLock.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace app {

RunLock::RunLock(const std::string& folder)
{
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + kFileName;
    // O_CREAT lets the first agent in a folder create the file; O_CLOEXEC keeps started child
    // processes from inheriting the descriptor, and with it the lock.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw platform::Error("Cannot open the lock file " + path + ": " + std::strerror(errno));
    // flock belongs to the open file description, so a second RunLock in the
    // same process is refused just like one in another process.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        // The holder's process number, for "run --now" and "status".
        const std::string pid = std::to_string(::getpid()) + "\n";
        // The file is truncated first so that a shorter number leaves no digits of an earlier
        // holder behind.
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            const int error = errno;
            ::close(fd_);
            throw platform::Error("Cannot write the lock file " + path + ": " + std::strerror(error));
        }
        return;
    }
    const int error = errno;
    // EWOULDBLOCK means another holder has the lock; the object then stays with Held() false and
    // its descriptor open until destruction.
    if (error != EWOULDBLOCK) {
        ::close(fd_);
        throw platform::Error("Cannot lock " + path + ": " + std::strerror(error));
    }
}

RunLock::~RunLock()
{
    ::close(fd_);
}

std::optional<pid_t> RunLock::Holder(const std::string& folder)
{
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + kFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<pid_t> holder;
    // A shared lock is refused only while the exclusive one is held; on success, or on any other
    // error, holder stays empty and the close drops the probe lock.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        // A file the holder has not written yet reads as empty and gives 0.
        holder = n > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
    }
    ::close(fd);
    return holder;
}

}  // namespace app
