/*
 * Checks an enciphered settings file and lists its problems, each with the line it belongs to. The
 * file is deciphered once to learn its section and key names and their lines. LoadSettings then
 * loads it with a recorder that notes every key the load reads. The checker compares those reads
 * with the file's values and names, and further checks cover the server count, the folders and the
 * passwords. All problems go into one vector, which is sorted by line at the end; StartRefusal
 * runs only the decipher and server-count parts.
 */
#include "app/SettingsCheck.h"

#include "app/Secrets.h"
#include "platform/PlatformError.h"
#include "qorvutils/IniHandlerEx.h"
#include "qorvutils/QorvExceptBase.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

// Only ASCII letters change; bytes of multi-byte UTF-8 characters stay as they are, so names
// compare case-blind only in the ASCII range.
std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string joined;
    for (const std::string& word : words)
        joined += (joined.empty() ? "" : ", ") + word;
    return joined;
}

// Case-blind edit distance, for the nearest known name of a misspelt key.
std::size_t Distance(const std::string& a, const std::string& b)
{
    const std::string x = Upper(a);
    const std::string y = Upper(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // Only one row of the table is kept; diagonal holds the previous row's value at j-1 before
        // it is overwritten. For example, "PORT" and "PROT" give 2.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

bool IsNumber(const std::string& text)
{
    const std::string trimmed = Trim(text);
    // A lone sign or an empty text is not a number: for "+" i is 1 and for "" i is 0, each equal
    // to the size. After that only digits may follow, so " 12 " passes but "1.5" and "0x10" do
    // not.
    std::size_t i = trimmed.empty() || (trimmed[0] != '+' && trimmed[0] != '-') ? 0 : 1;
    if (i == trimmed.size())
        return false;
    return std::all_of(trimmed.begin() + static_cast<std::ptrdiff_t>(i), trimmed.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLoopback(const std::string& host)
{
    // Any address that starts with "127." counts, as do the literal names localhost and ::1; host
    // names that merely resolve to loopback do not.
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Every key the load reads, as it reads it.
class Recorder final : public SettingsListener {
public:
    void OnKey(const KeyRead& read) override { reads.push_back(read); }
    std::vector<KeyRead> reads;
};

// The file's names with their lines, looked up without regard to case.
class FileNames {
public:
    explicit FileNames(const std::string& text)
    {
        std::map<std::string, std::map<std::string, std::size_t>> lines;
        // Parse fills lines with each section and key it saw, and the line of each; hasKeys is set
        // only from the parsed list.
        const IniListType list = IniHandlerEx::Parse(text, false, &lines);
        for (const auto& [section, keys] : lines) {
            Section& entry = sections_[Upper(section)];
            entry.name = section;
            for (const auto& [key, line] : keys)
                entry.keys[Upper(key)] = {key, line};
        }
        for (const auto& [section, keys] : list)
            sections_[Upper(section)].hasKeys |= !keys.empty();
    }

    // 0 means the name is not in the file; the final sort puts such problems last.
    std::size_t Line(const std::string& section, const std::string& key) const
    {
        const auto s = sections_.find(Upper(section));
        if (s == sections_.end())
            return 0;
        const auto k = s->second.keys.find(Upper(key));
        return k == s->second.keys.end() ? 0 : k->second.line;
    }
    // As the handler sees it: a section with no keys is missing.
    bool HasSection(const std::string& section) const
    {
        const auto s = sections_.find(Upper(section));
        return s != sections_.end() && s->second.hasKeys;
    }

    struct Key {
        std::string name;
        std::size_t line = 0;
    };
    struct Section {
        std::string name;
        bool hasKeys = false;
        std::map<std::string, Key> keys;  // by upper-case name; "" is the header
    };
    const std::map<std::string, Section>& Sections() const { return sections_; }

private:
    std::map<std::string, Section> sections_;
};

class Checker {
public:
    Checker(const FileNames& names, std::vector<SettingsProblem>& problems) : names_(names), problems_(problems) {}

    void Add(const std::string& section, const std::string& key, std::string message)
    {
        problems_.push_back({section, key, names_.Line(section, key), std::move(message)});
    }

    void Values(const std::vector<KeyRead>& reads)
    {
        std::set<std::string> missingSections;
        for (const KeyRead& read : reads) {
            // The load found no value for this key. Optional keys are fine. A missing required key
            // is reported at its section's header line when the section has keys; otherwise the
            // section is reported once, naming the first required key read from it.
            if (!read.value) {
                if (!read.required)
                    continue;
                if (names_.HasSection(read.section))
                    problems_.push_back({read.section, read.key, names_.Line(read.section, ""), "hiányzó kulcs"});
                else if (missingSections.insert(Upper(read.section)).second)
                    problems_.push_back(
                        {read.section, {}, 0, "hiányzó szekció (első kötelező kulcsa: " + read.key + ")"});
                continue;
            }
            Value(read, *read.value);
        }
    }

    void UnknownNames(const std::vector<KeyRead>& reads)
    {
        // Every key name the load asked for, per section. A section the load never asked about has
        // no entry here, and if it holds keys it is reported as a whole at its header line.
        std::map<std::string, std::vector<std::string>> known;  // section (upper) -> key names as read
        for (const KeyRead& read : reads)
            known[Upper(read.section)].push_back(read.key);
        for (const auto& [upperSection, section] : names_.Sections()) {
            const auto read = known.find(upperSection);
            if (read == known.end()) {
                if (section.hasKeys)
                    problems_.push_back({section.name,
                                         {},
                                         names_.Line(section.name, ""),
                                         "a betöltés nem olvassa ezt a szekciót (nincs ilyen, vagy a darabszám "
                                         "kevesebbet nevez meg)"});
                continue;
            }
            for (const auto& [upperKey, key] : section.keys) {
                // The empty upper-case key is the section header, not a key; a key counts as read
                // when any read name matches it case-blind.
                if (upperKey.empty() || std::any_of(read->second.begin(), read->second.end(),
                                                    [&](const std::string& k) { return Upper(k) == upperKey; }))
                    continue;
                problems_.push_back({section.name, key.name, key.line, UnknownKey(key.name, read->second)});
            }
        }
    }

private:
    static std::string UnknownKey(const std::string& key, const std::vector<std::string>& known)
    {
        std::string nearest;
        // A suggestion must be within max(3, length/3) edits. For "Pop3Prot" (8 letters) the limit
        // is 3, so "Pop3Port", at distance 2, is offered. When distances tie, the first candidate
        // found stays.
        std::size_t best = std::max<std::size_t>(3, key.size() / 3) + 1;
        for (const std::string& candidate : known) {
            if (const std::size_t d = Distance(key, candidate); d < best) {
                best = d;
                nearest = candidate;
            }
        }
        return nearest.empty() ? "ismeretlen kulcs: a betöltés nem olvassa"
                               : "ismeretlen kulcs: a betöltés nem olvassa; talán " + nearest + "?";
    }

    void Value(const KeyRead& read, const std::string& value)
    {
        // Values are judged trimmed and upper-cased, so " true " passes as a Boolean; the messages
        // quote the raw value.
        const std::string word = Upper(Trim(value));
        switch (read.kind) {
        case ValueKind::Boolean:
            if (word != "TRUE" && word != "FALSE")
                Add(read.section, read.key, Quoted(value) + " nem True és nem False: a betöltés False-nak olvassa");
            break;
        case ValueKind::Enumeration:
            // The upper-cased word must equal one of read.words exactly.
            if (std::find(read.words.begin(), read.words.end(), word) == read.words.end())
                Add(read.section, read.key,
                    "ismeretlen szó: " + Quoted(value) + "; ismert szavak: " + Joined(read.words));
            break;
        case ValueKind::Number:
            if (!IsNumber(value)) {
                Add(read.section, read.key,
                    Quoted(value) +
                        " nem szám: a betöltés számként olvassa (0, ha nincs "
                        "elöl számjegy)");
            } else if (const std::string key = Upper(read.key); key == "POP3PORT" || key == "SMTPPORT") {
                const long port = std::strtol(Trim(value).c_str(), nullptr, 10);
                if (port < 1 || port > 65535)
                    Add(read.section, read.key, "a port " + Trim(value) + ": 1 és 65535 között kell lennie");
            }
            break;
        case ValueKind::Trimmed:
        case ValueKind::Raw:
            break;
        }
    }

    const FileNames& names_;
    std::vector<SettingsProblem>& problems_;
};

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder a missing path would be created in: its nearest existing ancestor.
std::string ExistingAncestor(std::string path)
{
    // Trailing slashes go first; otherwise "a/b/" would cut only the empty last part.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    for (;;) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        // Each cut at the last slash climbs one level, and slash 0 keeps the root. So
        // "/data/in/new" tries "/data/in", then "/data", then "/". A relative "in/new" ends at "."
        // when "in" is missing.
        path.erase(slash == 0 ? 1 : slash);
        if (::access(path.c_str(), F_OK) == 0)
            return path;
        if (path == "/")
            return path;
    }
}

// A folder the agent writes into and may create (inbox, foreign mail, targets).
void CheckTargetFolder(Checker& checker, const std::string& section, const char* key, const std::string& path)
{
    if (path.empty()) {
        checker.Add(section, key, "üres mappanév");
        return;
    }
    // A missing folder passes when it could be created, that is when its nearest existing ancestor
    // is a folder the agent may write into and enter.
    if (::access(path.c_str(), F_OK) != 0) {
        const std::string parent = ExistingAncestor(path);
        if (!IsFolder(parent) || ::access(parent.c_str(), W_OK | X_OK) != 0)
            checker.Add(section, key, "a mappa nem létezik, és nem is hozható létre: " + path);
        return;
    }
    // An existing path must be a folder with write and search permission, since files are created
    // in it.
    if (!IsFolder(path))
        checker.Add(section, key, "nem mappa: " + path);
    else if (::access(path.c_str(), W_OK | X_OK) != 0)
        checker.Add(section, key, "a mappa nem írható: " + path);
}

// An outbox folder: its files are read, renamed and moved away.
void CheckOutBoxFolder(Checker& checker, const std::string& section, const std::string& path)
{
    // Read permission is also needed, because the folder's files are read as well as renamed and
    // moved away.
    if (!IsFolder(path))
        checker.Add(section, "Dir", "a kimenő mappa nem létezik: " + path);
    else if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0)
        checker.Add(section, "Dir", "a kimenő mappa nem olvasható vagy nem írható: " + path);
}

void CheckFolders(Checker& checker, const stSystem& system)
{
    for (std::size_t s = 0; s < system.Servers.size(); ++s) {
        const stServer& server = system.Servers[s];
        const std::string number = std::to_string(s + 1);
        // The foreign-mail root is checked only when foreign mail is moved. Inbox and outbox
        // section names carry the server and box numbers, each counted from 1.
        if (server.ForeignHanding == fhMoveTo)
            CheckTargetFolder(checker, "Server" + number, "ForeignDirRoot", server.ForeignDirRoot);
        for (std::size_t n = 0; n < server.InBoxes.size(); ++n)
            CheckTargetFolder(checker, "InBox_" + number + "_" + std::to_string(n + 1), "Dir", server.InBoxes[n].Dir);
        for (std::size_t n = 0; n < server.OutBoxes.size(); ++n) {
            const stOutBox& box = server.OutBoxes[n];
            const std::string section = "OutBox_" + number + "_" + std::to_string(n + 1);
            CheckOutBoxFolder(checker, section, box.Dir);
            if (box.OkMoveToDir)
                CheckTargetFolder(checker, section, "OkMoveDirRoot", box.OkMoveDirRoot);
            if (box.ErrMoveToDir)
                CheckTargetFolder(checker, section, "ErrMoveDirRoot", box.ErrMoveDirRoot);
        }
    }
}

void CheckPasswords(Checker& checker, const FileNames& names, stSystem& system)
{
    for (std::size_t s = 0; s < system.Servers.size(); ++s) {
        stServer& server = system.Servers[s];
        const std::string section = "Server" + std::to_string(s + 1);
        // SourceOf is asked before ResolvePassword because it decides which key a failure belongs
        // to. A credential failure gets the empty key, which Line maps to the section header.
        const PasswordSource source = SourceOf(server, s + 1);
        // SourceOf takes the command ahead of the file, so the file is flagged as unused.
        if (!server.PasswordFile.empty() && !server.PasswordCommand.empty())
            checker.Add(section, "PasswordFile", "a PasswordCommand is meg van adva, és az érvényes");
        if (source != PasswordSource::Settings && names.Line(section, "Password") != 0)
            checker.Add(section, "Password", "a jelszó máshonnan jön, mégis ott van a beállításfájlban is");
        try {
            // This fills Password in result.system, so the result carries the resolved passwords.
            ResolvePassword(server, s + 1);
        } catch (const platform::Error& e) {
            checker.Add(section,
                        source == PasswordSource::Command ? "PasswordCommand"
                        : source == PasswordSource::File  ? "PasswordFile"
                                                          : "",
                        e.Message());
        }
        if (!server.TokenCommand.empty() && server.AuthMethod.empty())
            checker.Add(section, "TokenCommand", "AuthMethod nélkül a token nem használatos (AuthMethod=Auto)");
        // On the machine itself nothing travels over a network.
        if (IsLoopback(server.Server))
            continue;
        // A server receives when it has inboxes or handles foreign mail; only then is an
        // unencrypted receive connection flagged. The send side is flagged only when it has
        // outboxes and makes a login.
        const bool receives = !server.InBoxes.empty() || server.ForeignHanding != fhNone;
        if (receives && server.ReceiveTLS == platform::TlsMode::None)
            checker.Add(section, "ReceiveTLS", "a jelszó titkosítatlanul megy át a hálózaton (ReceiveTLS=None)");
        if (!server.OutBoxes.empty() && server.SMTPNeedChkLogin && server.SendTLS == platform::TlsMode::None)
            checker.Add(section, "SendTLS", "a jelszó titkosítatlanul megy át a hálózaton (SendTLS=None)");
    }
}

// The deciphered text, or the reason it cannot be had.
bool Decipher(const std::string& fileName, std::string& text, std::string& reason)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        reason = "a " + fileName + " beállításfájl nem olvasható: " + std::strerror(errno ? errno : EIO);
        return false;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    IniCoder coder(kSettingsKey);
    // The stored text is decoded with a coder built from kSettingsKey; IsOk is what tells a plain
    // or damaged file apart from a good one.
    text = coder.Decode(IniHandlerEx::StoredText(bytes, true));
    if (!coder.IsOk()) {
        reason = "a " + fileName +
                 " beállításfájl nem fejthető vissza (nem titkosított beállításfájl, sérült vagy "
                 "csonka)";
        return false;
    }
    return true;
}

}  // namespace

SettingsCheckResult CheckSettings(const std::string& fileName)
{
    SettingsCheckResult result;
    std::string text;
    std::string reason;
    // A file that cannot be deciphered gives one problem with no section or line, readable stays
    // false, and nothing else is checked.
    if (!Decipher(fileName, text, reason)) {
        result.problems.push_back({{}, {}, 0, reason});
        return result;
    }
    result.readable = true;
    // LoadSettings reads the file itself through a second coder; names supplies only the spellings
    // and the lines.
    const FileNames names(text);
    Checker checker(names, result.problems);
    Recorder recorder;
    IniCoder coder(kSettingsKey);
    try {
        result.system = LoadSettings(coder, fileName, &recorder);
    } catch (const QorvExceptBase& e) {
        // A load that throws makes the result unreadable again, and the exception's text is the
        // only further problem.
        result.readable = false;
        result.problems.push_back({{}, {}, 0, e.GetErrorText()});
        return result;
    }
    checker.Values(recorder.reads);
    checker.UnknownNames(recorder.reads);
    // An empty server list is reported at the line of ServerCount in System, or last when that key
    // is absent.
    if (result.system.Servers.empty())
        checker.Add("System", "ServerCount", "egyetlen szervert sem nevez meg: az agent nem indul el");
    CheckFolders(checker, result.system);
    CheckPasswords(checker, names, result.system);
    // In the order of the file; what has no line (a missing section) last.
    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const SettingsProblem& a, const SettingsProblem& b) {
                         return (a.line == 0 ? SIZE_MAX : a.line) < (b.line == 0 ? SIZE_MAX : b.line);
                     });
    return result;
}

// Only the conditions that stop a start: a file that cannot be deciphered, or no servers in the
// settings already loaded. An empty text lets the start go on.
std::string StartRefusal(const std::string& fileName, const stSystem& loaded)
{
    std::string text;
    std::string reason;
    if (!Decipher(fileName, text, reason))
        return reason;
    if (loaded.Servers.empty())
        return "a " + fileName + " beállításfájl egyetlen szervert sem nevez meg (System, ServerCount)";
    return {};
}

}  // namespace app
