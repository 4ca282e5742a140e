#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>

#include "qorvutils/QorvDateTime.h"
#include "qorvutils/QorvFileInfo.h"
#include "qorvutils/qvULonglong.h"

// What a copy, rename or move does when its target file exists.
enum qvOverwriteMode {
    owFail = 0,               // refuse; MoveFiles raises 704 before moving anything
    owSkip = 1,               // keep the target, leave the source
    owOverwrite = 2,          // delete the target first; a read-only target is not deleted
    owOverwriteReadOnly = 3,  // as 2, clearing a read-only target's bit first
};

// The foundation library's file layer. An instance holds one open file with
// byte-range-locked reads and writes, so that processes sharing a file through
// this class never mix a read with a write of the same bytes. The static
// operations work on paths.
//
// Failures of the system raise QorvExceptSys (errno and the path); broken
// rules raise QorvFileExcept 700..714 with the path first. Where an operation
// takes a raise flag, false chooses a failure value instead.
//
// A read-only entry (owner without write permission) is never deleted,
// replaced or opened for writing here until its read-only bit is cleared, even
// where the system itself would allow it.
class Files {
public:
    Files() = default;
    // Mode 'w': read and write, creating the file when missing; any other
    // character: read only. The name is kept even when the open fails.
    Files(const std::string& name, char mode, bool raise = true);
    // Opens as OpenFile does.
    Files(const std::string& name, const std::string& mode, bool createDirs = false, bool raise = true);
    // Closes the file. Errors of that close are lost: call CloseFile to see them.
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // Mode letters, read left to right; "+" after a letter adds the other access:
    //   R  read; open, or create when missing
    //   W  write; always create (truncates)
    //   r  read; open an existing file only (ignored after W, w or R)
    //   w  write; create a new file only, failing when it exists (ignored after W)
    //   s  sharing, which needs no enforcement here
    // createDirs makes the missing folders of a file opened for writing.
    // Closes any open file first; a failed open clears the name.
    bool OpenFile(const std::string& name, const std::string& mode, bool createDirs = false, bool raise = true);
    bool CloseFile(bool raise = true);

    // Reads count bytes at offset (fewer at the end of the file). Returns 0 or
    // the errno of the first failure.
    int Read(void* buffer, std::size_t count, std::uint64_t offset, std::size_t* done = nullptr, bool raise = true);
    // As Read; the number of bytes read, 0 on any failure.
    std::size_t ReadData(void* buffer, std::size_t count, std::uint64_t offset);
    // Appends at the end of the file. Returns 0 or the errno of the first failure.
    int Write(const void* buffer, std::size_t count, std::size_t* done = nullptr, bool raise = true);
    // Appends and returns the offset the bytes went to; kNoOffset when the
    // range could not be locked or the write failed.
    std::uint64_t AddData(const void* buffer, std::size_t count);
    // 0 when no file is open; kNoOffset on failure without raising.
    std::uint64_t GetLength(bool raise = true);

    bool IsOpened() const { return fd_ >= 0; }
    bool isOk() const { return fd_ >= 0; }
    std::string FileName() const { return name_; }

    static constexpr std::uint64_t kNoOffset = UINT64_MAX;

    // Existence and information. A name with "*", "?" or "[" also finds the
    // first entry it matches as a mask.
    static bool FileExist(const std::string& path, bool raise = false);
    static bool DirectoryExist(const std::string& path, bool raise = false);
    static bool GetFileInfo(const std::string& path, QorvFileInfo& info);

    // Enumeration, in name order; true when the queue holds an entry. Masks
    // match without regard to case, and "*.*" means every name; a malformed
    // mask raises platform::MaskError. Sub-folders are searched after the
    // folder's own entries; linked folders are not entered, so a link loop
    // cannot make the search endless.
    static bool EnumFiles(const std::string& folder, const std::string& mask, std::deque<std::string>& names,
                          bool recursive = false);
    static bool _EnumFiles(const std::string& folder, const std::string& mask, std::deque<QorvFileInfo>& entries,
                           bool recursive = false, bool includeFolders = false);
    // True when the folder could be searched, even if nothing matched.
    static bool EnumDirs(const std::string& folder, const std::string& mask, std::deque<QorvFileInfo>& folders);

    // True when deleted or not present.
    static bool DeleteFile(const std::string& path, bool clearReadOnly = false, bool raise = true);
    // Deletes the folder's entries matching the mask, sub-folders only when
    // recursive; false from the first failure on.
    static bool DeleteFiles(const std::string& folder, const std::string& mask, bool clearReadOnly = false,
                            bool recursive = false);
    static bool RemoveDir(const std::string& folder, bool deleteContents = false, bool clearReadOnly = false,
                          bool raise = true);
    static bool RenameFile(const std::string& oldPath, const std::string& newPath, qvOverwriteMode mode = owFail,
                           bool raise = true);
    // Copies a file into a folder, optionally with another extension.
    static bool CpyFile(const std::string& source, const std::string& targetFolder, const std::string& newExt = "",
                        qvOverwriteMode mode = owFail);
    // Moves the files matching the mask; recursive keeps their sub-folders.
    // False when nothing matched.
    static bool MoveFiles(const std::string& sourceFolder, const std::string& targetFolder, const std::string& mask,
                          const std::string& newExt = "", qvOverwriteMode mode = owFail, bool recursive = false);
    // The target folder for a file of the source tree: the part of fileFolder
    // below sourceFolder appended to targetFolder. Raises 714 for a folder
    // outside the source tree.
    static std::string MakeTargetDir(const std::string& sourceFolder, const std::string& targetFolder,
                                     const std::string& fileFolder);
    // Creates the folder and every missing parent; true when it exists afterwards.
    static bool CreateDir(const std::string& folder, bool raise = true);

    // Path strings.
    static std::string ChangeFileExt(const std::string& path, const std::string& newExt);
    static std::string ExtractFileName(const std::string& path);
    // The folder part (empty for a bare name); expanded first unless noExpand.
    static std::string ExtractFilePath(const std::string& path, bool withSeparator = true, bool noExpand = false);
    // The absolute, normalised path; raises 705 (or returns the path) when
    // there is none.
    static std::string ExpandFileName(const std::string& path, bool raise = true);
    static std::string IncludeTrailDirSep(const std::string& path);
    static std::string StripTrailDirSep(const std::string& path);

    // Space and write checks.
    static bool IsWritable(const std::string& folder);
    // Bytes the caller may still write on the folder's volume; 0 when unknown.
    static qvULonglong FreeSize(const std::string& path);
    static qvULonglong ReqSize(const std::string& folder, bool recursive);
    static qvULonglong ReqSize(const std::deque<QorvFileInfo>& entries);
    // "<n> Gb + <k> Kb" from 1 GiB up, "<k> Kb" below.
    static std::string AsString(const qvULonglong& size);

    // Sets or clears library attribute bits; returns the previous attributes.
    // Only the read-only bit can be changed on this platform.
    static std::uint32_t SetFileAttrib(const std::string& path, std::uint32_t attributes, bool set);
    // A file time as a calendar value in universal time.
    static qorvDate::QorvDateTime FileTimeToQorvTime(const std::timespec& fileTime);

private:
    int fd_ = -1;
    std::string name_;
};
