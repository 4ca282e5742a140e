#include "selvaro/ReplaceFile.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace selvaro {
namespace {

// The file that is really replaced: the target of a link, or the path itself
// when it does not exist yet.
std::string ResolvedTarget(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

bool WriteAll(int fd, const std::function<bool(std::FILE*)>& write)
{
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        return false;
    }
    bool ok = write(file);
    ok = std::fflush(file) == 0 && ok;
    ok = std::ferror(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    const std::string target = ResolvedTarget(path);
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && ((old.st_mode & S_IWUSR) == 0 || access(target.c_str(), W_OK) != 0))
        return false;

    std::string temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, exists ? old.st_mode & 07777 : 0644) == 0;
    if (ok && exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Only root can hand the file back to its owner; others keep their own.
        (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    if (ok) {
        ok = WriteAll(fd, write) && rename(temp.c_str(), target.c_str()) == 0;
    } else {
        close(fd);
    }
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

}  // namespace selvaro
