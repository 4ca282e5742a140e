/*
 * Keeps registry values as files. Read resolves the key's folder through RegistryKeyFolder, reads
 * the value file whole and cuts it at the first NUL; Write creates the key's folders and hands the
 * bytes plus a terminating NUL to ReplaceFile, so a value is replaced whole or not at all. Both
 * refuse a value name that could leave the key's folder.
 */
#include "selvaro/RegParamStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "selvaro/Registry.h"
#include "selvaro/ReplaceFile.h"
#include "selvaro/StoreResult.h"
#include "selvaro/Text.h"

using namespace selvaro;

namespace {

// Reads a whole value file, refusing one larger than the read buffer.
bool ReadValueBytes(const std::string& file, std::string& bytes)
{
    // Without blocking: a FIFO would hold the host program in open().
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    // Only a regular file is read; a folder or device fails here and the read loop is skipped.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // One byte more than kBufferSize, so a file too large fills every byte and fails the final
    // size check.
    bytes.assign(kBufferSize + 1, '\0');
    std::size_t count = 0;
    while (ok && count < bytes.size()) {
        // Loops over short reads; a return of 0 is end of file.
        const ssize_t got = read(fd, bytes.data() + count, bytes.size() - count);
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        count += static_cast<std::size_t>(got);
    }
    close(fd);
    bytes.resize(count);
    return ok && count <= kBufferSize;
}

}  // namespace

RegParamStore::RegParamStore(std::string registryRoot, std::string keyPath)
    : registryRoot_(std::move(registryRoot)), keyPath_(std::move(keyPath))
{
}

int RegParamStore::Read(std::string_view name, std::string& value) const
{
    value.clear();
    const auto folder = RegistryKeyFolder(registryRoot_, keyPath_);
    // Read creates nothing, so a missing key is a registry failure rather than kStoreMissing.
    if (!folder || !std::filesystem::is_directory(*folder) || !IsRegistryValueName(name)) {
        return kStoreRegistryFailure;
    }
    std::string bytes;
    if (!ReadValueBytes(*folder + "/" + std::string(name), bytes))
        return kStoreRegistryFailure;
    if (bytes.empty())
        return kStoreMissing;
    // A file holding only its NUL gives "" and kStoreOk: find answers 0 and the substring is
    // empty.
    value = bytes.substr(0, bytes.find('\0'));
    return kStoreOk;
}

int RegParamStore::Write(std::string_view name, std::string_view value) const
{
    const auto folder = RegistryKeyFolder(registryRoot_, keyPath_);
    if (!folder || !IsRegistryValueName(name))
        return kStoreRegistryFailure;
    std::error_code error;
    // The error-code form keeps a filesystem exception from escaping; the folders of the keys
    // above are created too.
    std::filesystem::create_directories(*folder, error);
    if (error || !std::filesystem::is_directory(*folder))
        return kStoreRegistryFailure;
    const bool written = ReplaceFile(*folder + "/" + std::string(name), [value](std::FILE* file) {
        // fputc answers the character written, which for '\0' is 0, so comparing with 0 checks
        // that the terminator was written.
        return std::fwrite(value.data(), 1, value.size(), file) == value.size() && std::fputc('\0', file) == 0;
    });
    return written ? kStoreOk : kStoreRegistryFailure;
}
