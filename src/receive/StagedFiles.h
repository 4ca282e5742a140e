#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace receive {

// The system calls that storing makes, so that a test can make any of them
// fail (a full disk, a folder that cannot be written). Each gives 0 or the
// errno of its failure.
class StoreFileOps {
public:
    virtual ~StoreFileOps() = default;
    // Writes all of the bytes.
    virtual int Write(int fd, std::string_view bytes);
    // Flushes a file or a folder to the disk.
    virtual int Sync(int fd);
    // Gives a file another name in the same folder, never replacing a file:
    // EEXIST when the name is taken.
    virtual int Rename(const std::string& from, const std::string& to);
    // Flushes everything written to the file system of folder (syncfs).
    virtual int SyncFileSystem(const std::string& folder);
};

// The files of one stored message, which appear together or not at all.
// Add writes each file under a temporary name of its own in its target folder
// and flushes it to the disk; Commit then gives every file its final name and
// flushes the folders. With a batch, the flushes are left to its owner, who
// makes the whole batch durable at once (app::SyncFileSystems of the folders
// it collects) before anything depends on it.
// Whatever fails, no file is left half-written under a final name: a failed
// Add raises and leaves nothing, a failed Commit takes back the final names
// it gave, and files never committed are removed when the set goes.
//
// A final name that is already taken is never replaced: the files of the set
// get the first numbered variant that is free for all of them ("name~1.ext",
// "name~2.ext", ...), so that they keep sharing one base, and the log is told.
//
// Before the final renames start, the set announces them (temporary and
// final path of each file), so that a kill in their middle can be finished or
// undone at the next start.
//
// Failures raise QorvExceptSys (the errno, with the path concerned).
class StagedFiles {
public:
    using Logger = std::function<void(const std::string& text)>;
    using Renames = std::vector<std::pair<std::string, std::string>>;  // temporary, final
    using Announcer = std::function<void(const Renames& renames)>;

    StagedFiles(StoreFileOps& ops, Logger log, Announcer announce = nullptr, std::set<std::string>* batch = nullptr);
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // Writes a file to be named folder "/" name, creating the missing folders;
    // an empty folder is the working folder.
    void Add(const std::string& folder, const std::string& name, std::string_view bytes);
    // Names every file; returns the final paths in the order of Add.
    std::vector<std::string> Commit();

private:
    struct Staged {
        std::string folder;
        std::string name;
        std::string temporary;  // "" once renamed
        std::string final;
    };

    // Gives every file variant number of its name (0: the name itself); 0,
    // or the errno of the failure, with the names given taken back.
    // failed names the file whose rename failed.
    int Place(int number, std::string& failed);
    void RemoveTemporaries();

    StoreFileOps& ops_;
    Logger log_;
    Announcer announce_;
    std::set<std::string>* batch_;
    std::vector<Staged> files_;
};

// The real system calls.
StoreFileOps& SystemStoreFileOps();

}  // namespace receive
