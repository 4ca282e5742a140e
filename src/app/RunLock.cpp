#include "app/RunLock.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace app {

RunLock::RunLock(const std::string& folder)
{
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + kFileName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw platform::Error("Cannot open the lock file " + path + ": " + std::strerror(errno));
    // flock belongs to the open file description, so a second RunLock in the
    // same process is refused just like one in another process.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
    }
    const int error = errno;
    if (error != EWOULDBLOCK) {
        ::close(fd_);
        throw platform::Error("Cannot lock " + path + ": " + std::strerror(error));
    }
}

RunLock::~RunLock()
{
    ::close(fd_);
}

}  // namespace app
