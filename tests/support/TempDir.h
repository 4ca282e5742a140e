#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A private folder for one test, made with mkdtemp and removed with everything
// in it when the object goes, so no test leaves anything behind or sees
// another test's files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The folder's path with a trailing "/", as the file library writes folders.
    std::string Dir() const { return path_.string() + "/"; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes bytes to a file below the folder, creating parent folders.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const;
    // Reads a whole file below the folder (or any path) as bytes.
    static std::string Read(const std::filesystem::path& file);
    // The regular files below a folder, as sorted paths relative to it; none
    // when the folder does not exist.
    static std::vector<std::string> FilesBelow(const std::filesystem::path& dir);

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
