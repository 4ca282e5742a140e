/*
 * Answers existence and information queries and enumerates folders for Files, built on the entry
 * readers of FilesSupport. FindFirst turns a path into one entry: first by its exact name, then,
 * if the name holds wildcards, by the first listed entry that the name matches. FileExist,
 * GetFileInfo and DirectoryExist all go through it. Collect filters one folder listing through a
 * compiled mask and, when recursive, descends afterwards into sub-folders that are not links;
 * _EnumFiles, EnumFiles and ReqSize build on it. SetFileAttrib and FileTimeToQorvTime convert
 * attributes and times into the library's types.
 */
#include <cerrno>
#include <ctime>

#include "platform/PlatformError.h"
#include "qorvutils/Files.h"
#include "qorvutils/FilesSupport.h"
#include "qorvutils/QorvExcept.h"

using qorvutils::FolderEntry;

namespace {

// The path without its trailing "/", but "/" itself stays.
std::string EntryPath(const std::string& path)
{
    // When stripping leaves nothing, as for "/", the path is kept as given.
    const std::string stripped = Files::StripTrailDirSep(path);
    return stripped.empty() ? path : stripped;
}

// The first entry the path names: the path itself, or, when its name holds
// wildcards, the first entry of its folder that the name matches as a mask.
bool FindFirst(const std::string& path, FolderEntry& found)
{
    const std::string entryPath = EntryPath(path);
    if (entryPath.empty())
        return false;
    // The folder is taken without expansion, so FullName keeps the caller's form and a relative
    // path stays relative.
    const std::string folder = Files::ExtractFilePath(entryPath, true, true);
    const std::string name = Files::ExtractFileName(entryPath);
    // The exact name is tried first, so an entry whose own name contains "*" or "?" is found
    // before any mask matching happens.
    if (qorvutils::ReadEntry(entryPath, name, found)) {
        found.info.FullName = folder + name;
        return true;
    }
    if (!qorvutils::HasWildcard(name))
        return false;
    std::vector<FolderEntry> entries;
    try {
        // A malformed mask is caught below, so FileExist and GetFileInfo answer false instead of
        // raising MaskError as the enumerations do.
        const platform::Mask mask = qorvutils::FileMask(name);
        if (!qorvutils::ListFolder(folder, entries))
            return false;
        // The first match in the listing's order wins; the entry is moved out whole, FullName
        // included as ListFolder built it.
        for (FolderEntry& entry : entries)
            if (mask.Matches(entry.info.Name)) {
                found = std::move(entry);
                return true;
            }
    } catch (const platform::MaskError&) {
        // Not a mask after all, and no entry bears the name itself.
    }
    return false;
}

void Collect(const std::string& folder, const platform::Mask& mask, std::deque<QorvFileInfo>& out, bool recursive,
             bool includeFolders)
{
    std::vector<FolderEntry> entries;
    if (!qorvutils::ListFolder(folder, entries))
        return;
    // Two passes over the same listing: the folder's own matches are queued first, then
    // sub-folders are searched, whatever their names, which gives the order the header promises.
    for (const FolderEntry& entry : entries)
        if ((includeFolders || !entry.info.IsFolder()) && mask.Matches(entry.info.Name))
            out.push_back(entry.info);
    if (!recursive)
        return;
    for (const FolderEntry& entry : entries)
        if (entry.info.IsFolder() && !entry.link)
            Collect(entry.info.FullName + '/', mask, out, recursive, includeFolders);
}

}  // namespace

bool Files::FileExist(const std::string& path, bool raise)
{
    FolderEntry entry;
    if (FindFirst(path, entry))
        return true;
    if (raise)
        qorvutils::RaiseFile(705, "Files::FileExist", StrVector(path));
    return false;
}

bool Files::GetFileInfo(const std::string& path, QorvFileInfo& info)
{
    FolderEntry entry;
    if (!FindFirst(path, entry))
        return false;
    info = std::move(entry.info);
    return true;
}

bool Files::DirectoryExist(const std::string& path, bool raise)
{
    QorvFileInfo info;
    // With a wildcard path only the first match is examined; if that match is a file, the answer
    // is false even when a later match is a folder.
    if (GetFileInfo(path, info) && info.IsFolder())
        return true;
    if (raise)
        qorvutils::RaiseFile(705, "Files::DirectoryExist", StrVector(path));
    return false;
}

bool Files::_EnumFiles(const std::string& folder, const std::string& mask, std::deque<QorvFileInfo>& entries,
                       bool recursive, bool includeFolders)
{
    // Results are appended to entries without clearing it, so the return value also counts
    // whatever the caller had already queued.
    if (folder.empty())
        return false;
    // The mask is compiled before the folder is read, so a malformed mask raises even when the
    // folder cannot be listed.
    Collect(IncludeTrailDirSep(folder), qorvutils::FileMask(mask), entries, recursive, includeFolders);
    return !entries.empty();
}

bool Files::EnumFiles(const std::string& folder, const std::string& mask, std::deque<std::string>& names,
                      bool recursive)
{
    std::deque<QorvFileInfo> entries;
    // Folders are never included here; the return value of _EnumFiles is ignored because names
    // decides the result.
    _EnumFiles(folder, mask, entries, recursive, false);
    for (QorvFileInfo& entry : entries)
        names.push_back(std::move(entry.FullName));
    return !names.empty();
}

bool Files::EnumDirs(const std::string& folder, const std::string& mask, std::deque<QorvFileInfo>& folders)
{
    if (folder.empty())
        return false;
    // Unlike _EnumFiles, EnumDirs is never recursive, and it returns true for any listable folder,
    // even with no match.
    const platform::Mask matcher = qorvutils::FileMask(mask);
    std::vector<FolderEntry> entries;
    if (!qorvutils::ListFolder(IncludeTrailDirSep(folder), entries))
        return false;
    for (FolderEntry& entry : entries)
        if (entry.info.IsFolder() && matcher.Matches(entry.info.Name))
            folders.push_back(std::move(entry.info));
    return true;
}

qvULonglong Files::ReqSize(const std::deque<QorvFileInfo>& entries)
{
    qvULonglong total;
    // Folder entries add nothing; only file sizes are summed.
    for (const QorvFileInfo& entry : entries)
        if (!entry.IsFolder())
            total += entry.Size;
    return total;
}

qvULonglong Files::ReqSize(const std::string& folder, bool recursive)
{
    std::deque<QorvFileInfo> entries;
    // Every file counts, and with recursive also those in sub-folders, except inside linked
    // folders.
    _EnumFiles(folder, "*", entries, recursive, false);
    return ReqSize(entries);
}

std::uint32_t Files::SetFileAttrib(const std::string& path, std::uint32_t attributes, bool set)
{
    FolderEntry entry;
    const std::string entryPath = EntryPath(path);
    // The entry is read directly rather than through FindFirst, so wildcards are not expanded and
    // a missing entry raises 705.
    if (!qorvutils::ReadEntry(entryPath, ExtractFileName(entryPath), entry))
        qorvutils::RaiseFile(705, "Files::SetFileAttrib", StrVector(path));
    const std::uint32_t previous = entry.info.Attributes;
    // Only the read-only bit acts. For example, attributes ReadOnly together with another bit and
    // set true sets read-only only, and the attributes from before the change are returned.
    if (attributes & QorvFileInfo::ReadOnly) {
        if (const int error = qorvutils::SetReadOnly(entryPath, set))
            qorvutils::RaiseSys(error, "Files::SetFileAttrib", path);
    }
    return previous;
}

qorvDate::QorvDateTime Files::FileTimeToQorvTime(const std::timespec& fileTime)
{
    std::tm universal{};
    if (gmtime_r(&fileTime.tv_sec, &universal) == nullptr)
        qorvutils::RaiseSys(errno, "Files::FileTimeToQorvTime", std::to_string(fileTime.tv_sec));
    // tm_year counts from 1900, so tv_sec 0 gives tm_year 70 and year 1970; years outside 1 to
    // 9999 raise 653.
    const long year = universal.tm_year + 1900L;
    if (year < 1 || year > 9999)
        throw qorvDate::QorvExceptDateTime(653, QorvErrPos(qorvutils::kFileModule, "Files::FileTimeToQorvTime"),
                                           StrVector() << year);
    return qorvDate::QorvDateTime(
        static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(universal.tm_mon + 1),
        static_cast<std::uint16_t>(universal.tm_mday), static_cast<std::uint16_t>(universal.tm_hour),
        static_cast<std::uint16_t>(universal.tm_min), static_cast<std::uint16_t>(universal.tm_sec));
}
