#include "receive/StagedFiles.h"

#include "qorvutils/Files.h"
#include "qorvutils/QorvExcept.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <set>
#include <stdio.h>
#include <unistd.h>

namespace receive {

namespace {

constexpr const char* kModule = "receive/StagedFiles";
constexpr int kMaxVariant = 9999;

[[noreturn]] void Raise(int error, const char* function, const std::string& path)
{
    throw QorvExceptSys(error, QorvErrPos(kModule, function), StrVector(path));
}

// A name of our own, unlikely to be taken; creation with O_EXCL makes sure.
std::string TemporaryName()
{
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
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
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
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without no-replace renames: a hard link is never made
    // over an existing name either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

StoreFileOps& SystemStoreFileOps()
{
    static StoreFileOps ops;
    return ops;
}

StagedFiles::StagedFiles(StoreFileOps& ops, Logger log) : ops_(ops), log_(std::move(log)) {}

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
    while (fd < 0) {
        temporary = folder + "/" + TemporaryName();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            Raise(errno, "StagedFiles::Add", folder + "/" + name);
    }
    int error = ops_.Write(fd, bytes);
    if (error == 0)
        error = ops_.Sync(fd);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        Raise(error, "StagedFiles::Add", folder + "/" + name);
    }
    files_.push_back({folder, name, temporary, {}});
}

int StagedFiles::Place(Staged& file)
{
    const std::string wanted = file.folder + "/" + file.name;
    for (int number = 0; number <= kMaxVariant; ++number) {
        const std::string target = number == 0 ? wanted : file.folder + "/" + Variant(file.name, number);
        const int error = ops_.Rename(file.temporary, target);
        if (error == EEXIST)
            continue;
        if (error != 0)
            return error;
        file.temporary.clear();
        file.final = target;
        if (number > 0)
            log_("A(z) " + wanted + " fájl már létezik, az új fájl neve: " + target);
        return 0;
    }
    return EEXIST;
}

std::vector<std::string> StagedFiles::Commit()
{
    std::vector<std::string> finals;
    std::set<std::string> folders;
    for (Staged& file : files_) {
        const int error = Place(file);
        if (error != 0) {
            const std::string path = file.folder + "/" + file.name;
            // All or nothing: the names given so far are taken back.
            for (const std::string& done : finals)
                ::unlink(done.c_str());
            RemoveTemporaries();
            Raise(error, "StagedFiles::Commit", path);
        }
        finals.push_back(file.final);
        folders.insert(file.folder);
    }
    for (const std::string& folder : folders) {
        if (const int error = SyncFolder(ops_, folder)) {
            for (const std::string& done : finals)
                ::unlink(done.c_str());
            RemoveTemporaries();
            Raise(error, "StagedFiles::Commit", folder);
        }
    }
    files_.clear();
    return finals;
}

void StagedFiles::RemoveTemporaries()
{
    for (const Staged& file : files_)
        if (!file.temporary.empty())
            ::unlink(file.temporary.c_str());
    files_.clear();
}

}  // namespace receive
