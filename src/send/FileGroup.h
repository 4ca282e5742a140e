#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace send {

// The group of an outgoing file: every file of the outbox folder whose name is
// the outgoing file's base name, a dot and anything after it ("order17.txt",
// "order17.sub", "order17.x.pdf" for the base "order17"). The base is compared
// byte for byte, so names with "[" or "*" mean themselves and "Order17.sub"
// belongs to another group. A file that also fits the longer base of another
// outgoing file belongs to that one: "order.v2.sub" goes with "order.v2.txt",
// not with "order.txt", so sending one file never carries off another that is
// still waiting to be sent.
struct FileGroup {
    std::string Dir;                   // the outbox folder
    std::string Base;                  // the base name
    std::string Trigger;               // the outgoing file's own name
    std::vector<std::string> Members;  // names of the group's files, the trigger included
};

// One rename rule as it applies to one outcome: the member whose extension is
// currently From gets the extension To.
struct RenameStep {
    std::string From;
    std::string To;
};

// One file of the group and where it goes (full paths).
struct FileMove {
    std::string From;
    std::string To;
};

// The files of one outbox folder, listed once, each with the group it
// belongs to: the group of the outgoing file with the longest base that the
// name starts with (followed by a dot). Built in one pass over the listing,
// so an outbox of many files costs time in proportion to their number.
class OutboxFiles {
public:
    // names: the files of dir (no folders), in listing order; the outgoing
    // files are those that match triggerMask as the file library's
    // enumeration matches it.
    OutboxFiles(std::string dir, const std::vector<std::string>& names, const std::string& triggerMask);

    // The outgoing files, in listing order.
    const std::vector<std::string>& Outgoing() const { return outgoing_; }
    // The group of an outgoing file (its base is the name without its last
    // extension).
    FileGroup Group(const std::string& trigger) const;
    // The group's files have been moved as planned (PlanGroup): a file
    // renamed within the folder is known by its new name, one moved away is
    // no longer a member.
    void Moved(const FileGroup& group, const std::vector<FileMove>& moves);

private:
    std::string dir_;
    std::vector<std::string> outgoing_;
    std::unordered_map<std::string, std::vector<std::string>> members_;  // by base
};

// Where the members of a group go once the outcome of sending is known: the
// rename rules apply in order, then, when targetDir is not empty, every member
// moves into targetDir. Members that keep their path are left out. The trigger
// comes last, unless another move needs its place, so that an interruption
// leaves the outgoing file, and not a companion, behind in the outbox.
//
// Nothing is ever replaced. A name that is taken in targetDir is avoided by
// giving the whole group the numbered base "base~1", "base~2", ... so the
// group stays together under one base name. Raises QorvFileExcept 705 for a
// rule whose source is not in the group (argument: its path) and 704 for a
// rule whose target is already in the group, or rules that would swap names
// within the group, or when no numbered variant is free. lastPath receives
// the source path of each rule as it is checked, for the error log.
std::vector<FileMove> PlanGroup(const FileGroup& group, const std::vector<RenameStep>& renames,
                                const std::string& targetDir, std::string& lastPath);

// The file operations a group move makes, so that a test can make any one of
// them fail.
class GroupFileOps {
public:
    virtual ~GroupFileOps() = default;
    // Creates the folder and the missing folders above it.
    virtual void MakeDir(const std::string& dir) = 0;
    // Moves one file, also to another file system, never replacing a file
    // that exists at to (QorvFileExcept 704).
    virtual void Move(const std::string& from, const std::string& to) = 0;
    // The names of the files in dir (not its folders), in name order; none
    // when it cannot be read.
    virtual std::vector<std::string> ListFiles(const std::string& dir) = 0;
};

// The real file system.
class SystemGroupFileOps : public GroupFileOps {
public:
    void MakeDir(const std::string& dir) override;
    void Move(const std::string& from, const std::string& to) override;
    std::vector<std::string> ListFiles(const std::string& dir) override;
};

// Carries out a plan: creates targetDir (when not empty), then makes the moves
// in order. When one fails, the moves already made are taken back, newest
// first, and the error is raised again: the group is then where it was.
// lastPath receives the path that each step works on, for the error log.
void MoveGroup(const std::vector<FileMove>& moves, const std::string& targetDir, GroupFileOps& ops,
               std::string& lastPath);

// dir and name joined by one "/".
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace send
