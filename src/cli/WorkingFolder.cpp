/*
 * Keeps an open descriptor of the starting folder, taken before chdir, so that Restore can return
 * to it with fchdir.
 */
#include "cli/WorkingFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace cli {

WorkingFolder::WorkingFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0 || ::chdir(folder.c_str()) != 0) {
        // errno is saved first because Restore's fchdir and close may change it.
        const int error = errno;
        Restore();
        throw std::runtime_error("cannot work in " + folder + ": " + std::strerror(error));
    }
}

WorkingFolder::~WorkingFolder()
{
    Restore();
}

void WorkingFolder::Restore()
{
    if (previous_ < 0)
        return;
    [[maybe_unused]] const int ignored = ::fchdir(previous_);
    ::close(previous_);
    previous_ = -1;
}

}  // namespace cli
