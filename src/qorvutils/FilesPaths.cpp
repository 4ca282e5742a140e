/*
 * Text helpers for '/'-separated paths: adding or dropping one trailing separator, splitting off
 * the last name or its folder, making a path absolute against the current working folder, and
 * swapping an extension. Only ExpandFileName, and ExtractFilePath unless noExpand is set, consult
 * the file system, and only to learn the current folder.
 */
#include <filesystem>
#include <unistd.h>

#include "qorvutils/Files.h"
#include "qorvutils/FilesSupport.h"

namespace {

std::string CurrentFolder()
{
    // An unreadable working folder yields an empty string instead of throwing, which
    // ExpandFileName treats as failure.
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string();
}

}  // namespace

std::string Files::IncludeTrailDirSep(const std::string& path)
{
    return path.empty() || path.back() == '/' ? path : path + '/';
}

std::string Files::StripTrailDirSep(const std::string& path)
{
    return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

std::string Files::ExtractFileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Files::ExtractFilePath(const std::string& path, bool withSeparator, bool noExpand)
{
    const std::string full = noExpand ? path : ExpandFileName(path, true);
    const std::size_t slash = full.rfind('/');
    // A bare name has no folder part; returning the name itself would make
    // callers build paths below a file.
    if (slash == std::string::npos)
        return {};
    return full.substr(0, withSeparator ? slash + 1 : slash);
}

std::string Files::ExpandFileName(const std::string& path, bool raise)
{
    // An absolute path resolves against '/', so only relative paths depend on the working folder.
    const std::string current = path.empty() || path[0] != '/' ? CurrentFolder() : std::string("/");
    if (path.empty() || current.empty()) {
        if (raise)
            qorvutils::RaiseFile(705, "Files::ExpandFileName", StrVector(IncludeTrailDirSep(current) + path));
        return path;
    }
    // lexically_normal folds '.' and '..' without touching the disk, e.g. 'a/./b/../c' under
    // '/home' becomes '/home/a/c'.
    std::filesystem::path full = path[0] == '/' ? std::filesystem::path(path) : std::filesystem::path(current) / path;
    return full.lexically_normal().string();
}

std::string Files::ChangeFileExt(const std::string& path, const std::string& newExt)
{
    std::string extension = newExt == "." ? std::string() : newExt;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot inside a folder name does not count: for 'x.d/file' the dot lies before the last
    // slash, so 'file' has no extension and 'txt' gives 'x.d/file.txt'.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    if (extension.empty())
        return stem;
    if (extension[0] != '.')
        extension.insert(0, 1, '.');
    return stem + extension;
}
