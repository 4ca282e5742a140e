/*
 * Keeps an INI settings file as a map of sections to key/value maps; it is loaded from disk,
 * deciphered by a text coder when coded, and saved back through a temporary file. Load reads the
 * raw bytes, strips the stored terminator, deciphers and parses line by line. Save renders the
 * map, enciphers, appends a zero byte and renames the temporary file over the target. listIsFile_
 * and fileBytes_ act as a cache: when the bytes are unchanged and the list still matches them,
 * Load skips the parse. Each change clears listIsFile_, and with ihoSyncFile reads reload and
 * changes save at once.
 */
#include "qorvutils/IniHandlerEx.h"

#include "qorvutils/QorvExcept.h"
#include "textcoders/xTextCoder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

const char* const kModule = "IniHandler";
const char* const kDefaultCoderKey = "copper lantern rides waves";
// Longest line the reader takes; a longer line is cut there and ends the reading.
constexpr std::size_t kMaxLineLength = 1999;
constexpr int kCodeFileMissing = 550;
constexpr int kCodeSectionMissing = 551;
constexpr int kCodeKeyMissing = 552;
constexpr int kCodeLengthUnknown = 2;
constexpr int kCodeWriteFailed = 702;

std::string UpperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Applies the line rules that come before the header and key tests: drop
// everything from the first CR, the leading blanks and tabs, and a trailing
// tab comment in a line that also holds a blank before that tab.
std::string CleanLine(std::string line)
{
    if (const auto cr = line.find('\r'); cr != std::string::npos)
        line.erase(cr);
    const auto start = line.find_first_not_of(" \t");
    line.erase(0, start == std::string::npos ? line.size() : start);
    // Example: for 'key = v\t;note' the last blank-or-tab is the tab, and a blank comes before it,
    // so the line becomes 'key = v'; 'k=v\tx' keeps its tab, since it holds no blank.
    const auto lastBlankOrTab = line.find_last_of(" \t");
    const auto lastBlank = line.rfind(' ');
    if (lastBlank != std::string::npos && lastBlank < lastBlankOrTab)
        line.erase(lastBlankOrTab);
    return line;
}

// Parses one line into the list; returns the key it stored, "" for a
// section header and nothing for a line that holds neither.
std::optional<std::string> ParseLine(const std::string& line, bool upperNames, std::string& section, IniListType& list)
{
    if (line.empty() || line.front() == ';')
        return std::nullopt;
    // Any '[' with a later ']' makes a header named by the text between them, e.g. '[Main] x'
    // selects 'Main' and '[]' selects the unnamed section.
    if (const auto open = line.find('['); open != std::string::npos) {
        if (const auto close = line.find(']', open + 1); close != std::string::npos) {
            section = line.substr(open + 1, close - open - 1);
            if (upperNames)
                section = UpperAscii(section);
            return std::string();
        }
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0)
        return std::nullopt;
    std::string key = line.substr(0, equals);
    // The key is cut at its last blank or tab, so 'name =' stores 'name'.
    if (const auto cut = key.find_last_of(" \t"); cut != std::string::npos)
        key.erase(cut);
    std::string value = line.substr(equals + 1);
    // Only leading blanks of the value are dropped: 'k=  v ' stores 'v '.
    value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
    if (upperNames && !key.empty())
        key = UpperAscii(key);
    // Keys before any header go into the section named ''; a repeated key keeps its last value.
    list[section][key] = std::move(value);
    return key;
}

[[noreturn]] void RaiseIni(int code, const char* function, StrVector args = {})
{
    throw QorvIniExcept(code, QorvErrPos(kModule, function), std::move(args));
}

[[noreturn]] void RaiseWrite(const std::string& name)
{
    throw QorvFileExcept(kCodeWriteFailed, QorvErrPos(kModule, "IniHandlerEx::Save"), StrVector(name));
}

std::string FolderPart(const std::string& fileName)
{
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string(".") : fileName.substr(0, slash + 1);
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

IniHandlerEx::IniHandlerEx(std::string fileName, IHOptions options, BaseTextCoder* coder, bool coded)
    : options_(options)
{
    // A coder passed in stays owned by the caller; without one, a default coder is created and
    // deleted by this object.
    if (coder) {
        coder_ = coder;
    } else {
        coder_ = new xTextCoder(kDefaultCoderKey);
        ownsCoder_ = true;
    }
    coded_ = coded;
    upperNames_ = options_.Contains(ihoUpperNames);
    fileName_ = std::move(fileName);
    try {
        // The destructor does not run when the constructor throws, so an owned coder is freed here
        // before rethrowing.
        Load();
    } catch (...) {
        if (ownsCoder_)
            delete coder_;
        throw;
    }
}

IniHandlerEx::~IniHandlerEx()
{
    if (ownsCoder_)
        delete coder_;
}

std::string IniHandlerEx::Name(const std::string& name) const
{
    return upperNames_ && !name.empty() ? UpperAscii(name) : name;
}

std::string IniHandlerEx::GetValue(const std::string& section, const std::string& key, const std::string& defaultValue)
{
    if (options_.Contains(ihoSyncFile))
        Load();
    const std::string sectionName = Name(section);
    const std::string keyName = Name(key);
    const auto foundSection = list_.find(sectionName);
    if (foundSection != list_.end()) {
        const auto foundKey = foundSection->second.find(keyName);
        if (foundKey != foundSection->second.end())
            return foundKey->second;
    }
    // Raises only for an empty default under ihoThrowMissing: a missing section raises the section
    // code, while a present section lacking the key raises the key code.
    if (defaultValue.empty() && options_.Contains(ihoThrowMissing)) {
        if (foundSection == list_.end())
            RaiseIni(kCodeSectionMissing, "IniHandlerEx::GetValue", StrVector(sectionName));
        RaiseIni(kCodeKeyMissing, "IniHandlerEx::GetValue", StrVector(keyName));
    }
    return defaultValue;
}

void IniHandlerEx::SetValue(const std::string& section, const std::string& key, const std::string& value)
{
    // Cleared first, so the next Load parses the file even if its bytes are unchanged, replacing
    // the edited list with the file's.
    listIsFile_ = false;
    list_[Name(section)][Name(key)] = value;
    if (options_.Contains(ihoSyncFile))
        Save();
}

void IniHandlerEx::GetText(std::string& text)
{
    text = Render(list_);
}

void IniHandlerEx::DeleteSection(const std::string& section)
{
    listIsFile_ = false;
    list_.erase(Name(section));
    if (options_.Contains(ihoSyncFile))
        Save();
}

void IniHandlerEx::DeleteKey(const std::string& section, const std::string& key)
{
    const auto found = list_.find(Name(section));
    // Nothing is invalidated or saved when the key was absent.
    if (found == list_.end() || found->second.erase(Name(key)) == 0)
        return;
    listIsFile_ = false;
    if (options_.Contains(ihoSyncFile))
        Save();
}

bool IniHandlerEx::SectionExists(const std::string& section)
{
    return list_.contains(Name(section));
}

bool IniHandlerEx::KeyExists(const std::string& section, const std::string& key)
{
    const auto found = list_.find(Name(section));
    return found != list_.end() && found->second.contains(Name(key));
}

std::string IniHandlerEx::ReadFileBytes()
{
    // Non-blocking, so that a FIFO given as the file cannot hold the caller;
    // only a regular file is read.
    const int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    const bool opened = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!opened) {
        if (fd >= 0)
            ::close(fd);
        if (options_.Contains(ihoAllowNoFile)) {
            std::error_code ignored;
            // With ihoAllowNoFile an unopenable file starts empty, but only when its folder exists
            // or ihoCreateDir lets Save create it; otherwise the missing-file code is raised.
            if (options_.Contains(ihoCreateDir) || std::filesystem::is_directory(FolderPart(fileName_), ignored))
                return {};
        }
        RaiseIni(kCodeFileMissing, "IniHandlerEx::Load", StrVector(fileName_));
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            RaiseIni(kCodeLengthUnknown, "IniHandlerEx::Load");
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void IniHandlerEx::Load()
{
    std::string bytes = ReadFileBytes();
    // With ihoSyncFile every value read loads the file again; deciphering and
    // parsing it again would make reading a large file quadratic. Unchanged
    // bytes under an unchanged list give the same list.
    if (listIsFile_ && bytes == fileBytes_)
        return;
    const bool deciphers = coder_ && coded_;
    std::string text = StoredText(bytes, deciphers);
    if (deciphers)
        text = coder_->Decode(std::move(text));
    list_ = Parse(text, upperNames_);
    fileBytes_ = std::move(bytes);
    listIsFile_ = true;
}

IniListType IniHandlerEx::Parse(const std::string& text, bool upperNames,
                                std::map<std::string, std::map<std::string, std::size_t>>* lines)
{
    IniListType list;
    std::string section;
    std::size_t start = 0;
    std::size_t number = 0;
    while (start < text.size()) {
        ++number;
        const auto lf = text.find('\n', start);
        const std::size_t lineEnd = lf == std::string::npos ? text.size() : lf;
        // A line of 1999 or more characters is parsed from its first 1999 and ends the parse, so
        // the lines after it are ignored.
        const bool tooLong = lineEnd - start >= kMaxLineLength;
        const auto name = ParseLine(CleanLine(text.substr(start, tooLong ? kMaxLineLength : lineEnd - start)),
                                    upperNames, section, list);
        // When lines is given, it records the 1-based line number of each key under its section,
        // with '' for the header itself: '[A]\nx=1' records A/'' = 1 and A/x = 2.
        if (lines != nullptr && name)
            (*lines)[section][*name] = number;
        if (tooLong)
            break;
        start = lineEnd + 1;
    }
    return list;
}

std::string IniHandlerEx::Render(const IniListType& list)
{
    std::string text;
    bool first = true;
    for (const auto& [section, keys] : list) {
        // Sections are separated by one empty CRLF line; the unnamed section has no header and,
        // sorting first as '', comes at the top.
        if (!first)
            text += "\r\n";
        first = false;
        if (!section.empty())
            text += "[" + section + "]\r\n";
        for (const auto& [key, value] : keys)
            text += key + "=" + value + "\r\n";
    }
    return text;
}

std::string IniHandlerEx::TempFileName(const std::string& fileName)
{
    // 'conf.ini' gives 'conf.tmp', and a name without a dot gets '.tmp' appended.
    const auto dot = fileName.rfind('.');
    std::string temp = (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".tmp";
    // A file that itself ends in ".tmp" must not be written over in place.
    if (temp == fileName)
        temp += ".tmp";
    return temp;
}

std::string IniHandlerEx::StoredText(std::string fileBytes, bool coded)
{
    // The enciphered text's own zero byte is the first byte of its closing
    // checksum text, in about one save in four hundred.
    if (coded) {
        if (!fileBytes.empty() && fileBytes.back() == '\0')
            fileBytes.pop_back();
    } else if (const auto nul = fileBytes.find('\0'); nul != std::string::npos) {
        // Plain text ends at its first zero byte, which also drops the terminator WriteStored
        // appends.
        fileBytes.erase(nul);
    }
    return fileBytes;
}

void IniHandlerEx::WriteStored(const std::string& fileName, const std::string& bytes, bool createDirs)
{
    const std::string temp = TempFileName(fileName);
    if (createDirs) {
        std::error_code ignored;
        std::filesystem::create_directories(FolderPart(temp), ignored);
    }
    // The settings hold passwords: a new file is private to its owner, an
    // existing one keeps its permissions.
    struct stat existing {};
    const mode_t mode = ::stat(fileName.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        RaiseWrite(fileName);
    // A zero byte follows the text. fchmod adds owner write to the mode of the temporary file, and
    // fsync runs before the rename so the data reach the disk first.
    const bool written = WriteAll(fd, bytes + '\0') && ::fchmod(fd, mode | S_IWUSR) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        RaiseWrite(temp);
    }
    // rename replaces the target in one step, so a reader sees either the old file or the new one.
    if (::rename(temp.c_str(), fileName.c_str()) != 0) {
        ::unlink(temp.c_str());
        RaiseWrite(fileName);
    }
}

void IniHandlerEx::Save()
{
    std::string text = Render(list_);
    if (coder_ && coded_)
        text = coder_->Encode(std::move(text));
    // What is written need not read back as the same list (an empty section
    // does not), so the next load parses the file again.
    listIsFile_ = false;
    WriteStored(fileName_, text, options_.Contains(ihoCreateDir));
}

void IniHandlerEx::Clear()
{
    listIsFile_ = false;
    list_.clear();
}

std::string IniHandlerEx::GetFileName()
{
    return fileName_;
}

IniListType& IniHandlerEx::GetList()
{
    listIsFile_ = false;  // the caller may change it
    return list_;
}

IHOptions IniHandlerEx::GetOptions()
{
    return options_;
}

BaseTextCoder* IniHandlerEx::GetCoder()
{
    return coder_;
}

void IniHandlerEx::SetCoder(BaseTextCoder* coder)
{
    // Returning early for the same coder keeps an owned coder from being deleted while still in
    // use.
    if (coder == coder_)
        return;
    if (ownsCoder_)
        delete coder_;
    // A coder set here is not owned; the cache is dropped because the same bytes may now decode
    // differently.
    coder_ = coder;
    ownsCoder_ = false;
    listIsFile_ = false;
}

bool IniHandlerEx::IsCoded()
{
    return coded_;
}

void IniHandlerEx::SetCoded(bool coded)
{
    // Switching coding changes how the same bytes read, so the cache is dropped.
    if (coded != coded_)
        listIsFile_ = false;
    coded_ = coded;
}
