#pragma once

#include <source_location>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/Mask.h"
#include "qorvutils/QorvFileInfo.h"
#include "qorvutils/StrVector.h"

// Shared steps of the file library's operations.
namespace qorvutils {

inline constexpr char kFileModule[] = "GenModules/QorvUtils/FILE";

[[noreturn]] void RaiseSys(int error, const char* function, const std::string& path,
                           std::source_location where = std::source_location::current());
[[noreturn]] void RaiseFile(int code, const char* function, StrVector args,
                            std::source_location where = std::source_location::current());

// A directory entry with what the public record does not say: whether the
// name is a symbolic link (never followed when deleting or recursing) and
// the device it lives on.
struct FolderEntry {
    QorvFileInfo info;
    bool link = false;
    dev_t device = 0;
};

// Reads the entry at path; false when there is none. A link reports what it
// points to, or itself when that is missing.
bool ReadEntry(const std::string& path, const std::string& name, FolderEntry& entry);
// The entries of a folder (path with "/") other than "." and "..", in name
// order; false when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);
// The mask for enumerations: "*.*" means every name, as users expect from it.
platform::Mask FileMask(const std::string& mask);
bool HasWildcard(const std::string& name);

bool EntryExists(const std::string& path);
bool IsReadOnly(const std::string& path);
// Clears (owner may write) or sets (nobody may write) the read-only state; errno on failure.
int SetReadOnly(const std::string& path, bool readOnly);
// Whether both paths name the same file (so replacing one would destroy the other).
bool SameEntry(const std::string& first, const std::string& second);
// Moves without ever replacing a target; a file moves across file systems by
// copy and delete. errno on failure, 0 on success.
int MoveEntry(const std::string& from, const std::string& to);
// Copies a file's bytes, permissions and modification time to a new file;
// a partial target is removed. errno on failure, 0 on success.
int CopyContents(const std::string& from, const std::string& to);

}  // namespace qorvutils
