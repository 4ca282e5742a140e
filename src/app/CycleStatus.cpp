/*
 * Turns a cycle's status into the JSON status file and back, and into the window's outcome and a
 * one-line summary. WriteStatusFile builds the text with StatusJson, writes it to a ".tmp"
 * sibling, flushes it and renames it over the real file. ReadStatusFile parses the text with
 * ParseJson and picks fields by name, so an absent member reads as a default JsonValue rather than
 * failing. OutcomeOf and SummaryLine work from a CycleStatus, whether it was read back this way or
 * built in memory.
 */
#include "app/CycleStatus.h"

#include "app/Json.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace app {

namespace {

std::string Path(const std::string& folder, const std::string& name)
{
    // A slash is added only when folder lacks one, and an empty folder gives the bare name. For
    // example, "/a" and "/a/" both give "/a/x" for name "x".
    return (folder.empty() || folder.back() == '/' ? folder : folder + "/") + name;
}

[[noreturn]] void Fail(const std::string& file)
{
    // errno must still hold the failing call's error here; callers that clean up first save it and
    // put it back.
    throw platform::Error("Az állapotfájl nem írható: " + file + " (" + std::strerror(errno) + ")");
}

}  // namespace

std::string StatusJson(const CycleStatus& status)
{
    // Strings go through JsonString so quotes and control bytes are escaped. Counters are written
    // as plain integers, the only number form ParseJson reads back.
    std::string json = "{\"start\":" + JsonString(status.start) + ",\"end\":" + JsonString(status.end) +
                       ",\"result\":" + JsonString(status.result) + ",\"errors\":" + std::to_string(status.errors) +
                       ",\"warnings\":" + std::to_string(status.warnings) +
                       ",\"lastError\":" + JsonString(status.lastError) + ",\"servers\":[";
    for (std::size_t i = 0; i < status.servers.size(); ++i) {
        const ServerStatus& s = status.servers[i];
        // The comma goes before every server object but the first.
        json += std::string(i ? "," : "") + "{\"server\":" + JsonString(s.server) +
                ",\"listed\":" + std::to_string(s.listed) + ",\"received\":" + std::to_string(s.received) +
                ",\"stored\":" + std::to_string(s.stored) + ",\"foreign\":" + std::to_string(s.foreign) +
                ",\"outgoing\":" + std::to_string(s.outgoing) + ",\"sent\":" + std::to_string(s.sent) +
                ",\"failed\":" + std::to_string(s.failed) + ",\"errors\":" + std::to_string(s.errors) +
                ",\"lastError\":" + JsonString(s.lastError) + "}";
    }
    return json + "]}\n";
}

void WriteStatusFile(const std::string& folder, const CycleStatus& status)
{
    const std::string file = Path(folder, CycleStatus::kFileName);
    const std::string temporary = file + ".tmp";
    const std::string json = StatusJson(status);
    // O_TRUNC drops any leftover temporary file from an earlier write that was cut short.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail(temporary);
    std::size_t done = 0;
    while (done < json.size()) {
        const ssize_t n = ::write(fd, json.data() + done, json.size() - done);
        // A write interrupted by a signal is retried, and a short write only advances done.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            // errno may be zero here, for instance when write returned 0; EIO then gives Fail a
            // reason to show.
            errno = error ? error : EIO;
            Fail(temporary);
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync comes before rename, so the real name never points at data still unwritten. The
    // short-circuit leaves errno from whichever call failed.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        Fail(file);
    }
}

std::optional<CycleStatus> ReadStatusFile(const std::string& folder)
{
    std::ifstream in(Path(folder, CycleStatus::kFileName), std::ios::binary);
    // Any failure to open, a missing file included, gives nothing.
    if (!in)
        return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto json = ParseJson(text);
    if (!json || json->kind != JsonValue::Kind::Object)
        return std::nullopt;
    // Every counter goes through this cast to the 32-bit field type. An absent member reads
    // through the default value from operator[].
    const auto number = [](const JsonValue& v) { return static_cast<std::int32_t>(v.number); };
    CycleStatus status;
    status.start = (*json)["start"].text;
    status.end = (*json)["end"].text;
    status.result = (*json)["result"].text;
    status.errors = number((*json)["errors"]);
    status.warnings = number((*json)["warnings"]);
    status.lastError = (*json)["lastError"].text;
    // An absent "servers" member iterates the default value's items.
    for (const JsonValue& s : (*json)["servers"].items)
        status.servers.push_back({s["server"].text, number(s["listed"]), number(s["received"]), number(s["stored"]),
                                  number(s["foreign"]), number(s["outgoing"]), number(s["sent"]), number(s["failed"]),
                                  number(s["errors"]), s["lastError"].text});
    return status;
}

std::optional<CycleOutcome> OutcomeOf(const CycleStatus& status)
{
    CycleOutcome outcome;
    LocalTime& end = outcome.End;
    char rest = 0;
    // The trailing %c catches any text after the seconds. sscanf then returns 7 and the end time
    // is rejected, so only an exact timestamp passes.
    if (std::sscanf(status.end.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &end.Year, &end.Month, &end.Day, &end.Hour,
                    &end.Minute, &end.Second, &rest) != 6)
        return std::nullopt;
    // A server with no errors gets an empty text. Otherwise it gets its own last error, or the
    // cycle's last error when its own is empty.
    for (const ServerStatus& server : status.servers)
        outcome.Servers.push_back({server.server, server.errors == 0         ? std::string()
                                                  : server.lastError.empty() ? status.lastError
                                                                             : server.lastError});
    return outcome;
}

std::string CountsText(const ServerStatus& s)
{
    return std::to_string(s.listed) + " levél, " + std::to_string(s.received) + " feldolgozva, " +
           std::to_string(s.stored) + " tárolva, " + std::to_string(s.foreign) + " idegen, " +
           std::to_string(s.outgoing) + " küldendő, " + std::to_string(s.sent) + " elküldve, " +
           std::to_string(s.failed) + " sikertelen, " + std::to_string(s.errors) + " hiba";
}

std::string SummaryLine(const CycleStatus& status)
{
    static const char* const kResults[][2] = {
        {"ok", "rendben"}, {"warnings", "figyelmeztetéssel"}, {"errors", "hibával"}, {"stopped", "megszakítva"}};
    // A result word not in the table is shown as it stands.
    std::string result = status.result;
    for (const auto& [word, text] : kResults)
        if (status.result == word)
            result = text;
    std::string line = "A kapcsolat véget ért (" + result + ").";
    for (const ServerStatus& s : status.servers)
        line += " " + s.server + ": " + CountsText(s) + ";";
    // This drops the ';' after the last server.
    if (!status.servers.empty())
        line.pop_back();
    return line;
}

}  // namespace app
