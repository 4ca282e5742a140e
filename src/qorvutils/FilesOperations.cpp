/*
 * Implements the Files operations that change the file system: deleting files and folders,
 * creating folder chains, renaming, copying and moving, plus the write and space checks they
 * share. Rename, copy and move first resolve the source with ExistingSource and run CheckTarget on
 * the destination folder. They then compare source and target with SameEntry, so an operation onto
 * itself never deletes the source, and only after that does ClearTarget apply the overwrite mode.
 * Read-only protection goes through IsReadOnly and SetReadOnly of FilesSupport; symbolic links are
 * removed as links and never entered.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "qorvutils/Files.h"
#include "qorvutils/FilesSupport.h"
#include "qorvutils/QorvExcept.h"
#include "qorvutils/qvString.h"

using qorvutils::FolderEntry;
using qorvutils::RaiseFile;

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder when CreateDir checks a prefix.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeviceOf(const std::string& path, dev_t& device)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    // The device number tells CheckTarget whether a move stays on one volume and so needs no
    // space.
    device = st.st_dev;
    return true;
}

// The write and space checks before files go into a folder: the folder must
// take a new file and its volume must hold the bytes. Files that only change
// their name within the folder's file system need no space.
void CheckTarget(const std::string& folder, const std::deque<FolderEntry>& sources, bool moving)
{
    // IsWritable really creates and deletes a file, so this fails with 707 on a folder that cannot
    // take a new entry, even when its permission bits look right.
    if (!Files::IsWritable(folder))
        RaiseFile(707, "Files::_ValidateDatas", StrVector(folder));
    dev_t targetDevice = 0;
    // When the folder's device cannot be read, every source is counted as needing space.
    const bool knownDevice = DeviceOf(folder, targetDevice);
    qvULonglong required;
    for (const FolderEntry& source : sources) {
        // A move on the same device is a rename and needs no bytes; a copy (moving false) always
        // counts.
        if (moving && knownDevice && source.device == targetDevice)
            continue;
        // A real folder counts the recursive sum of its files; a linked folder counts only its own
        // Size. For example, moving a 5 MB file from another volume into a folder with 3 MB free
        // raises 706 with the folder, the required size and the available size.
        if (source.info.IsFolder() && !source.link)
            required += Files::ReqSize(source.info.FullName, true);
        else
            required += source.info.Size;
    }
    // FreeSize gives 0 when the volume cannot be queried, so any non-zero requirement then raises
    // 706.
    const qvULonglong available = Files::FreeSize(folder);
    if (required > available)
        RaiseFile(706, "Files::_ValidateDatas",
                  StrVector() << folder << Files::AsString(required) << Files::AsString(available));
}

FolderEntry ExistingSource(const std::string& path, const char* function)
{
    FolderEntry entry;
    const std::string stripped = Files::StripTrailDirSep(path);
    if (!qorvutils::ReadEntry(stripped, Files::ExtractFileName(stripped), entry))
        RaiseFile(705, function, StrVector(path));
    // FullName is set to the stripped path, so later comparisons and moves see the path without a
    // trailing separator.
    entry.info.FullName = stripped;
    return entry;
}

// Makes room for a new file at target as the overwrite mode says; false when
// the target stays.
bool ClearTarget(const std::string& target, qvOverwriteMode mode, bool raise)
{
    // owFail and owSkip both keep an existing target here and return false; MoveFiles gives owFail
    // its meaning by raising 704 beforehand.
    if (!qorvutils::EntryExists(target))
        return true;
    if (mode != owOverwrite && mode != owOverwriteReadOnly)
        return false;
    // DeleteFile never removes a folder, so a folder standing at the target is never cleared.
    return Files::DeleteFile(target, mode == owOverwriteReadOnly, raise);
}

std::string TargetName(const std::string& folder, const std::string& name, const std::string& newExt)
{
    // The target is the folder plus the source's name, with its extension changed by ChangeFileExt
    // when newExt is given.
    return folder + (newExt.empty() ? name : Files::ChangeFileExt(name, newExt));
}

}  // namespace

bool Files::DeleteFile(const std::string& path, bool clearReadOnly, bool raise)
{
    const std::string target = StripTrailDirSep(path);
    struct stat st {};
    // lstat judges a link by itself; an empty or absent path counts as already deleted and returns
    // true.
    if (target.empty() || lstat(target.c_str(), &st) != 0)
        return true;
    const bool link = S_ISLNK(st.st_mode);
    // A link's read-only state is never touched; only the link entry itself is unlinked.
    if (!link && clearReadOnly && qorvutils::IsReadOnly(target))
        qorvutils::SetReadOnly(target, false);
    // Folders are never unlinked here, and a non-link that is still read-only stays; a link is
    // removed whatever its target's bits are.
    const bool deleted =
        !S_ISDIR(st.st_mode) && (link || !qorvutils::IsReadOnly(target)) && unlink(target.c_str()) == 0;
    if (!deleted && raise)
        RaiseFile(708, "Files::DeleteFile", StrVector(path));
    return deleted;
}

bool Files::DeleteFiles(const std::string& folder, const std::string& mask, bool clearReadOnly, bool recursive)
{
    // An unlistable but existing folder yields an empty listing, and the call returns true.
    if (!DirectoryExist(folder))
        RaiseFile(705, "Files::DeleteFiles", StrVector(folder));
    const platform::Mask matcher = qorvutils::FileMask(mask);
    std::vector<FolderEntry> entries;
    qorvutils::ListFolder(IncludeTrailDirSep(folder), entries);
    for (const FolderEntry& entry : entries) {
        if (!matcher.Matches(entry.info.Name))
            continue;
        // A linked folder is removed as a link: its contents are not ours.
        const bool isFolder = entry.info.IsFolder() && !entry.link;
        if (isFolder && !recursive)
            continue;
        // A read-only entry raises 708 unless clearReadOnly is set, in which case its bit is
        // cleared before removal.
        if (!entry.link && (entry.info.Attributes & QorvFileInfo::ReadOnly)) {
            if (!clearReadOnly)
                RaiseFile(708, "Files::DeleteFiles", StrVector(entry.info.FullName));
            qorvutils::SetReadOnly(entry.info.FullName, false);
        }
        // Sub-folders go through RemoveDir in raising mode, files through DeleteFile without
        // raising; the first failure returns false and leaves the remaining entries in place.
        const bool removed = isFolder ? RemoveDir(entry.info.FullName, true, clearReadOnly, true)
                                      : DeleteFile(entry.info.FullName, clearReadOnly, false);
        if (!removed)
            return false;
    }
    return true;
}

bool Files::RemoveDir(const std::string& folder, bool deleteContents, bool clearReadOnly, bool raise)
{
    const std::string target = StripTrailDirSep(folder);
    const auto fail = [&]() {
        if (raise)
            RaiseFile(710, "Files::RemoveDir", StrVector(folder));
        return false;
    };
    struct stat st {};
    // lstat makes a link to a folder fail with 710 rather than be removed through the link.
    if (target.empty() || lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail();
    // A read-only folder is left whole unless the caller clears the bit.
    if (qorvutils::IsReadOnly(target)) {
        if (!clearReadOnly || qorvutils::SetReadOnly(target, false) != 0)
            return fail();
    }
    std::vector<FolderEntry> entries;
    // A non-empty folder needs deleteContents. DeleteFiles with "*" calls back into RemoveDir for
    // each sub-folder, so the tree is emptied depth first before rmdir.
    qorvutils::ListFolder(target + '/', entries);
    if (!entries.empty() && (!deleteContents || !DeleteFiles(target, "*", clearReadOnly, true)))
        return fail();
    if (rmdir(target.c_str()) != 0)
        return fail();
    return true;
}

bool Files::CreateDir(const std::string& folder, bool raise)
{
    if (folder.empty())
        return false;
    if (IsDirectory(folder))
        return true;
    const std::string path = StripTrailDirSep(folder);
    const auto make = [](const std::string& part) {
        if (mkdir(part.c_str(), 0777) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
        // Made meanwhile by someone else, or a file standing in the way.
        return IsDirectory(part) ? 0 : ENOTDIR;
    };
    int error = 0;
    // Starting at index 1 skips the root "/" of an absolute path. For "/a/b/c" the prefixes "/a"
    // and "/a/b" are made if missing, then "/a/b/c" below. The check on the previous character
    // skips the empty part in "/a//b", which would repeat "/a".
    for (std::size_t slash = path.find('/', 1); error == 0 && slash != std::string::npos;
         slash = path.find('/', slash + 1))
        if (path[slash - 1] != '/' && !IsDirectory(path.substr(0, slash)))
            error = make(path.substr(0, slash));
    if (error == 0)
        error = make(path);
    if (error == 0)
        return true;
    if (!raise)
        return false;
    // The system error's message is carried inside the 709 raised for the folder.
    const QorvExceptSys cause(error, QorvErrPos(qorvutils::kFileModule, "Files::__CreateDir"), StrVector(folder));
    RaiseFile(709, "Files::CreateDir", StrVector() << folder << cause.Message);
}

bool Files::RenameFile(const std::string& oldPath, const std::string& newPath, qvOverwriteMode mode, bool raise)
{
    const FolderEntry source = ExistingSource(oldPath, "Files::RenameFile");
    // The target is expanded to an absolute path before the folder check, while the source keeps
    // the form it was given in.
    const std::string target = StripTrailDirSep(ExpandFileName(newPath, true));
    // The target folder must be writable (707) even when the overwrite mode will end up keeping an
    // existing target.
    CheckTarget(ExtractFilePath(target, true, true), {source}, true);
    // Renaming a file onto itself must not delete it as an "existing target".
    if (qorvutils::SameEntry(source.info.FullName, target))
        return true;
    // An existing target under owFail or owSkip gives false without raising.
    if (!ClearTarget(target, mode, raise))
        return false;
    return qorvutils::MoveEntry(source.info.FullName, target) == 0;
}

bool Files::CpyFile(const std::string& source, const std::string& targetFolder, const std::string& newExt,
                    qvOverwriteMode mode)
{
    const FolderEntry entry = ExistingSource(source, "Files::CpyFile");
    // Folders cannot be copied and raise 712.
    if (entry.info.IsFolder())
        RaiseFile(712, "Files::CpyFile", StrVector(source));
    const std::string folder = IncludeTrailDirSep(ExpandFileName(targetFolder, true));
    CheckTarget(folder, {entry}, false);
    const std::string target = TargetName(folder, entry.info.Name, newExt);
    // A copy onto the source itself would first delete the only copy.
    if (qorvutils::SameEntry(entry.info.FullName, target))
        return false;
    // Raising mode: a read-only target under owOverwrite raises 708 from DeleteFile.
    if (!ClearTarget(target, mode, true))
        return false;
    return qorvutils::CopyContents(entry.info.FullName, target) == 0;
}

std::string Files::MakeTargetDir(const std::string& sourceFolder, const std::string& targetFolder,
                                 const std::string& fileFolder)
{
    const std::string source = IncludeTrailDirSep(sourceFolder);
    const std::string file = IncludeTrailDirSep(fileFolder);
    // The comparison is purely textual on separator-terminated forms, so "/src/" does not match
    // "/srcx/". Source "/src", target "/dst" and file folder "/src/a/b" give "/dst/a/b/".
    if (file.compare(0, source.size(), source) != 0)
        RaiseFile(714, "Files::MakeTargetDir", StrVector(fileFolder));
    return IncludeTrailDirSep(targetFolder) + file.substr(source.size());
}

bool Files::MoveFiles(const std::string& sourceFolder, const std::string& targetFolder, const std::string& mask,
                      const std::string& newExt, qvOverwriteMode mode, bool recursive)
{
    std::deque<QorvFileInfo> files;
    // Only files are enumerated; nothing matching returns false before any check.
    if (!_EnumFiles(sourceFolder, mask, files, recursive, false))
        return false;
    const std::string target = IncludeTrailDirSep(targetFolder);
    const std::string source = IncludeTrailDirSep(sourceFolder);

    struct Move {
        std::string from, folder, to;
    };
    std::vector<Move> moves;
    std::deque<FolderEntry> entries;
    for (const QorvFileInfo& file : files) {
        const std::string folder =
            recursive ? MakeTargetDir(source, target, ExtractFilePath(file.FullName, true, true)) : target;
        moves.push_back({file.FullName, folder, TargetName(folder, file.Name, newExt)});
        FolderEntry entry;
        // Entries are read again for their device number; a file that vanished since enumeration
        // drops out of the space check.
        if (qorvutils::ReadEntry(file.FullName, file.Name, entry))
            entries.push_back(std::move(entry));
    }
    // The whole batch is checked against the top target folder before anything moves, since its
    // sub-folders may not exist yet.
    CheckTarget(target, entries, true);
    // All owFail conflicts are found before the first move, so a 704 leaves every file in place; a
    // target that is the source itself does not count.
    if (mode == owFail)
        for (const Move& move : moves)
            if (qorvutils::EntryExists(move.to) && !qorvutils::SameEntry(move.from, move.to))
                RaiseFile(704, "Files::MoveFiles", StrVector(move.to));

    for (const Move& move : moves) {
        // A CreateDir failure raises and stops the batch, with earlier moves already done.
        if (recursive)
            CreateDir(move.folder, true);
        if (qorvutils::SameEntry(move.from, move.to))
            continue;
        // A move that fails leaves the file where it was; the others go on.
        if (ClearTarget(move.to, mode, true))
            qorvutils::MoveEntry(move.from, move.to);
    }
    return true;
}

bool Files::IsWritable(const std::string& folder)
{
    // A unique name: a fixed one could truncate a user's file of that name
    // or collide with a concurrent check.
    std::string name = IncludeTrailDirSep(folder) + "qorvWTest.XXXXXX";
    // mkstemp fills in the XXXXXX in place and creates the file exclusively, so no existing file
    // is opened.
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    close(fd);
    // The probe is removed in raising mode; a failure to delete it raises 708.
    DeleteFile(name, true, true);
    return true;
}

qvULonglong Files::FreeSize(const std::string& path)
{
    struct statvfs volume {};
    if (statvfs(IncludeTrailDirSep(path).c_str(), &volume) != 0)
        return {};
    // f_bavail counts the blocks left to unprivileged callers. The total is passed as its low 32
    // bits, then its high 32 bits: 6 GiB, 0x180000000, gives low 0x80000000 and high 1.
    const std::uint64_t bytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    return qvULonglong(static_cast<std::uint32_t>(bytes), static_cast<std::uint32_t>(bytes >> 32));
}

std::string Files::AsString(const qvULonglong& size)
{
    const std::uint64_t bytes = size.Value();
    const std::uint64_t gib = bytes >> 30;
    // The Gb count is printed as int, so anything beyond INT_MAX GiB raises 12.
    if (gib > static_cast<std::uint64_t>(INT_MAX))
        throw QorvExceptBaseArg(12, QorvErrPos(qorvutils::kFileModule, "Files::AsString"), StrVector() << bytes);
    // The remainder below 1 GiB is given in whole KiB, dropping bytes under 1 KiB. For example,
    // 1610615808 bytes give 1 Gb and 524291 Kb.
    const int kib = static_cast<int>((bytes & ((std::uint64_t{1} << 30) - 1)) >> 10);
    qvString text;
    if (gib == 0)
        return text.Format("%d Kb", kib);
    return text.Format("%d Gb + %d Kb", static_cast<int>(gib), kib);
}
