#pragma once

#include "app/CycleOutcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// What one server gave in a cycle.
struct ServerStatus {
    std::string server;         // the server's host, as configured
    std::int32_t listed = 0;    // messages found on it
    std::int32_t received = 0;  // messages the receive side went through
    std::int32_t stored = 0;    // of them, stored into an inbox folder
    std::int32_t foreign = 0;   // of them, matched by no inbox rule
    std::int32_t outgoing = 0;  // outbox files found to be sent through it
    std::int32_t sent = 0;      // files sent
    std::int32_t failed = 0;    // files that went the failure way
    std::int32_t errors = 0;    // log entries while the cycle was at this server
    std::string lastError;      // the text of the last error logged there

    bool operator==(const ServerStatus&) const = default;
};

// How the last cycle of an agent went: the status file "Vendalorn.status"
// in the agent folder, JSON, replaced in one step after each cycle.
struct CycleStatus {
    static constexpr const char* kFileName = "Vendalorn.status";

    std::string start;  // local time, "yyyy-mm-dd hh:mm:ss"
    std::string end;
    std::string result;  // "ok", "warnings" (only warnings logged), "errors", "stopped"
    std::vector<ServerStatus> servers;
    std::int32_t errors = 0;    // log entries of the cycle that are errors
    std::int32_t warnings = 0;  // and that are warnings
    std::string lastError;      // the text of the last error logged, with its server beside it

    bool operator==(const CycleStatus&) const = default;
};

std::string StatusJson(const CycleStatus& status);

// Writes the status file into folder through a temporary file and a rename,
// so a reader sees the old or the new file, never a half. Throws
// platform::Error with the reason when it cannot.
void WriteStatusFile(const std::string& folder, const CycleStatus& status);

// The last cycle's status from the file in folder; nothing when no cycle has
// ended there yet, or the file is damaged (then a new cycle replaces it).
std::optional<CycleStatus> ReadStatusFile(const std::string& folder);

// The outcome the window shows for a cycle of an earlier run: a server with
// errors counts as failed, with the cycle's last error as its text. Nothing
// when the end time cannot be read.
std::optional<CycleOutcome> OutcomeOf(const CycleStatus& status);

// One server's counters in words, for the summary line and `status`.
std::string CountsText(const ServerStatus& server);

// One line on how the cycle went, per server; for the journal of a headless run.
std::string SummaryLine(const CycleStatus& status);

}  // namespace app
