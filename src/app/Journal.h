#pragma once

#include <functional>
#include <set>
#include <string>

namespace app {

// A set of text entries kept in one file of the agent folder, so that what
// was done before a kill or a power loss is known to the next run.
//
// Each change is appended at once as one line with a checksum, so a kill at
// any instruction loses nothing written; a torn or damaged last line (a write
// cut short) is cut off at loading, never fatal. Sync makes the file durable
// and appends a mark saying that whatever the entries before it stand for
// (the files of a stored message, say) was made durable first. An entry
// written after the last mark in an earlier boot of the system may have
// reached the disk without what it stands for: it is not trusted, so a power
// loss can cost a repetition, never a loss.
//
// Failures raise platform::Error naming the file and the system's reason.
class Journal {
public:
    // Loads the file at path; a missing file is an empty journal. boot names
    // this boot of the system (tests give their own).
    explicit Journal(std::string path, std::string boot = ThisBoot());
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    bool Contains(const std::string& entry) const { return entries_.count(entry) != 0; }
    const std::set<std::string>& Entries() const { return entries_; }
    // Entries may hold any bytes; they are escaped in the file.
    void Add(const std::string& entry);
    void Remove(const std::string& entry);
    // Keeps the entries keep says yes to. When any goes, the file is written
    // anew under a temporary name and put in place of the old one.
    void Retain(const std::function<bool(const std::string&)>& keep);
    // Makes the file durable, with the mark described above. The file is
    // made with the first record.
    void Sync();

    // The system's boot id (/proc/sys/kernel/random/boot_id).
    static std::string ThisBoot();

private:
    void Load();
    // Writes the file anew with these entries, under a temporary name first.
    void Rewrite(std::set<std::string> kept);
    void Append(char kind, const std::string& entry);
    void Open();

    std::string path_;
    std::string boot_;  // this boot of the system
    int fd_ = -1;
    std::set<std::string> entries_;
};

}  // namespace app
