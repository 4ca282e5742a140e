/*
 * Keeps a durable set of strings as an append-only log of checksummed '+', '-' and 'S' lines, each
 * tagged with a boot id. Load replays the file, trusting records before the last 'S' mark or
 * written in this boot, and rewrites it after a torn line or an untrusted record. Add and Remove
 * append a record before changing the in-memory set, and Sync appends a mark and flushes. Retain
 * and Rewrite replace the whole file through a temporary name and a rename, then close the append
 * descriptor, so the next Append reopens the new file.
 */
#include "app/Journal.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace app {

namespace {

constexpr char kAdd = '+';
constexpr char kRemove = '-';
constexpr char kSynced = 'S';

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error)
{
    throw platform::Error(what + " " + path + ": " + std::strerror(error));
}

std::string Checksum(const std::string& text)
{
    // The 64-bit hash is printed as 16 hex digits and serves only to detect a damaged line.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char ch : text) {
        hash ^= static_cast<unsigned char>(ch);
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

std::string Escaped(const std::string& entry)
{
    std::string out;
    for (const char ch : entry) {
        const auto c = static_cast<unsigned char>(ch);
        // Spaces, control bytes, '%' and DEL become %XX, so an entry stays one space-free field
        // with no newline. For example, "a b" becomes "a%20b".
        if (c <= ' ' || c == '%' || c == 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string Unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // This reverses Escaped, turning each %XX back into one byte.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "kind boot entry checksum\n"; the entry is empty in a mark.
std::string Record(char kind, const std::string& boot, const std::string& entry)
{
    // The checksum covers kind, boot and escaped entry, so Parse can split at the last space. In a
    // mark the entry is empty, giving two spaces before the checksum.
    const std::string body = std::string(1, kind) + " " + boot + " " + Escaped(entry);
    return body + " " + Checksum(body) + "\n";
}

struct Parsed {
    char kind;
    std::string boot;
    std::string entry;
};

// One whole line without its "\n"; nothing when it is damaged.
bool Parse(const std::string& line, Parsed& record)
{
    const std::size_t last = line.rfind(' ');
    // A line fails when the text after its last space is not the checksum of everything before it.
    if (last == std::string::npos || Checksum(line.substr(0, last)) != line.substr(last + 1))
        return false;
    std::istringstream fields(line.substr(0, last));
    std::string kind;
    fields >> kind >> record.boot;
    // kind must be exactly one character and boot must not be empty.
    if (kind.size() != 1 || record.boot.empty())
        return false;
    record.kind = kind[0];
    std::string entry;
    // A mark has no third field, so the entry stays empty.
    fields >> entry;
    record.entry = Unescaped(entry);
    return true;
}

void WriteAll(int fd, const std::string& text, const std::string& path)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot write", path, errno);
        }
        done += static_cast<std::size_t>(written);
    }
}

void SyncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // This is the folder holding path: "." for a bare name, "/" for a file directly in the root.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        Fail("Cannot open", folder, errno);
    const int result = ::fsync(fd);
    // errno is saved before close so that close cannot overwrite the fsync error.
    const int error = errno;
    ::close(fd);
    if (result != 0)
        Fail("Cannot flush", folder, error);
}

}  // namespace

Journal::Journal(std::string path, std::string boot) : path_(std::move(path)), boot_(std::move(boot))
{
    Load();
}

std::string Journal::ThisBoot()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id.empty() ? "unknown" : id;
}

Journal::~Journal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Journal::Load()
{
    std::ifstream in(path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Parsed> records;
    std::size_t lastMark = 0;  // records before it are trusted
    bool whole = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        Parsed record;
        // A torn or damaged line ends the journal: nothing after it can be
        // told from the rest of a write cut short.
        if (end == std::string::npos || !Parse(text.substr(at, end - at), record)) {
            whole = false;
            break;
        }
        records.push_back(std::move(record));
        if (records.back().kind == kSynced)
            lastMark = records.size();
        at = end + 1;
    }
    bool untrusted = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Parsed& record = records[i];
        // After the last mark, only records of this boot are replayed. For example, with records
        // "+a, S, +b" where b came from an earlier boot, lastMark is 2, b is skipped and the file
        // is rewritten.
        if (i >= lastMark && record.boot != boot_) {
            untrusted = true;
            continue;
        }
        // Marks, and any other kind, leave the set unchanged.
        if (record.kind == kAdd)
            entries_.insert(record.entry);
        else if (record.kind == kRemove)
            entries_.erase(record.entry);
    }
    // What is not trusted must not become so under a later mark, and a torn
    // line must not swallow the next record: the file is written anew.
    if (!whole || untrusted)
        Rewrite(entries_);
}

void Journal::Open()
{
    // O_APPEND puts each record at the end of the file, and O_CREAT makes the file on the first
    // record.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        Fail("Cannot open", path_, errno);
}

void Journal::Append(char kind, const std::string& entry)
{
    if (fd_ < 0)
        Open();
    // Add and Remove change entries_ only after this returns, so a failed write throws with the
    // set unchanged.
    WriteAll(fd_, Record(kind, boot_, entry), path_);
}

void Journal::Add(const std::string& entry)
{
    // Adding a present entry, or removing an absent one, writes nothing.
    if (Contains(entry))
        return;
    Append(kAdd, entry);
    entries_.insert(entry);
}

void Journal::Remove(const std::string& entry)
{
    if (!Contains(entry))
        return;
    Append(kRemove, entry);
    entries_.erase(entry);
}

void Journal::Retain(const std::function<bool(const std::string&)>& keep)
{
    std::set<std::string> kept;
    for (const std::string& entry : entries_)
        if (keep(entry))
            kept.insert(entry);
    // The file is rewritten only when keep dropped at least one entry.
    if (kept.size() != entries_.size())
        Rewrite(std::move(kept));
}

void Journal::Rewrite(std::set<std::string> kept)
{
    // The entries kept are trusted already: the new file carries them under a mark.
    std::string text;
    // Each kept entry becomes one '+' record, followed by a single mark.
    for (const std::string& entry : kept)
        text += Record(kAdd, boot_, entry);
    text += Record(kSynced, boot_, "");
    const std::string temporary = path_ + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("Cannot create", temporary, errno);
    try {
        WriteAll(fd, text, temporary);
        // The temporary file is flushed before the rename, so path_ never names data still
        // unwritten.
        if (::fsync(fd) != 0)
            Fail("Cannot flush", temporary, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("Cannot replace", path_, error);
    }
    // Flushing the folder makes the rename itself durable.
    SyncFolderOf(path_);
    // The old descriptor still refers to the replaced file; resetting it makes the next Append
    // open path_ anew.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // entries_ changes only after the new file is in place.
    entries_ = std::move(kept);
}

void Journal::Sync()
{
    if (fd_ < 0)
        return;  // nothing written since the file was last made durable
    // The mark is appended before fsync, so one flush covers it along with the records before it.
    Append(kSynced, "");
    if (::fsync(fd_) != 0)
        Fail("Cannot flush", path_, errno);
}

}  // namespace app
