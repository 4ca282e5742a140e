/*
 * Finds a systemd unit in the given folders and takes the program of its ExecStart from the
 * [Service] section. FindUnitProgram stops at the first folder where the unit name exists, even as
 * a dangling or /dev/null link, and reads it only when it is a regular file. ExecStartProgram
 * joins continued lines with ReadLogicalLine, tracks the current section, and keeps FirstWord of
 * the first non-empty ExecStart after the last empty one.
 */
#include "selvaro/ServiceUnits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace selvaro {
namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text)
{
    const auto begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// Reads one logical line: a line ending in "\" continues on the next.
bool ReadLogicalLine(std::istream& in, std::string& line)
{
    line.clear();
    std::string part;
    bool any = false;
    while (std::getline(in, part)) {
        any = true;
        const std::string_view trimmed = Trim(part);
        // Trimmed before the check, so a backslash followed by blanks still continues the line.
        if (!trimmed.empty() && trimmed.back() == '\\') {
            line.append(trimmed.substr(0, trimmed.size() - 1));
            line += ' ';
            continue;
        }
        // The last piece is appended untrimmed; callers trim the joined line.
        line.append(part);
        break;
    }
    return any;
}

std::string FirstWord(std::string_view command)
{
    command = Trim(command);
    // Leading marks are dropped: "-/usr/bin/qvdbsrv --x" gives "/usr/bin/qvdbsrv"; a command of
    // marks only gives nothing.
    const auto marks = command.find_first_not_of("-@+!:");
    if (marks == std::string_view::npos)
        return {};
    command = command.substr(marks);
    const char quote = command.front();
    // A quoted program may hold blanks: "'/opt/q srv/bin' -a" gives "/opt/q srv/bin"; a quote that
    // is never closed gives nothing.
    if (quote == '"' || quote == '\'') {
        const auto end = command.find(quote, 1);
        if (end == std::string_view::npos)
            return {};
        return std::string(command.substr(1, end - 1));
    }
    // With no blank, find_first_of answers npos and the whole rest is the program.
    return std::string(command.substr(0, command.find_first_of(kBlanks)));
}

}  // namespace

std::vector<std::string> UnitFoldersFromEnvironment()
{
    // A set, non-empty override replaces the whole list rather than adding to it.
    if (const char* root = std::getenv("SELVARO_UNIT_ROOT"); root != nullptr && *root != '\0')
        return {root};
    return {"/etc/systemd/system", "/run/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system"};
}

bool CanExamineUnitFolders(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        struct stat info {};
        // Search permission (X_OK) on a folder is what lets files inside it be found.
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

UnitProgram FindUnitProgram(const std::vector<std::string>& folders, const std::string& unit)
{
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + unit;
        struct stat info {};
        // lstat does not follow links, so a dangling or masked unit still counts as existing and
        // stops the search, as the first folder has precedence.
        if (lstat(path.c_str(), &info) != 0)
            continue;
        // A unit masked by a link to /dev/null exists but cannot be read.
        UnitProgram found{.exists = true, .program = {}};
        std::ifstream file;
        // stat follows the link; /dev/null is not a regular file, so the file stays closed and the
        // program stays empty.
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            file.open(path);
        if (file) {
            auto program = ExecStartProgram(file);
            // A read error discards whatever program was found.
            if (program && !file.bad())
                found.program = std::move(*program);
        }
        return found;
    }
    return {};
}

std::optional<std::string> ExecStartProgram(std::istream& unitFile)
{
    std::string line;
    std::string section;
    std::optional<std::string> program;
    while (ReadLogicalLine(unitFile, line)) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        if (text.front() == '[') {
            section = std::string(text);
            continue;
        }
        const auto equals = text.find('=');
        // The key is compared trimmed, so "ExecStart = /x" matches while "ExecStartPre=" does not;
        // the section must be exactly "[Service]".
        if (section != "[Service]" || equals == std::string_view::npos || Trim(text.substr(0, equals)) != "ExecStart") {
            continue;
        }
        const std::string word = FirstWord(text.substr(equals + 1));
        // An empty ExecStart= clears the commands given before it.
        if (Trim(text.substr(equals + 1)).empty()) {
            program.reset();
        } else if (!program && !word.empty()) {
            program = word;
        }
    }
    return program;
}

}  // namespace selvaro
