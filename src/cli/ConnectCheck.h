#pragma once

#include "app/Config.h"
#include "platform/TlsSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// One connection that check --connect opened, as a cycle would open it.
struct ConnectionCheck {
    std::string protocol;  // "POP3", "IMAP4" or "SMTP"
    std::int32_t port = 0;
    std::string tls;     // "None", "STARTTLS" or "TLS"
    std::string signIn;  // the sign-in chosen: "SCRAM-SHA-256", "USER/PASS", ...; empty: none
    std::optional<platform::TlsCertificate> certificate;
    std::string error;  // why it failed; empty: connected and signed in
};

// A message on the server and where a cycle would put it.
struct PlannedMessage {
    std::uint16_t number = 0;
    std::int32_t size = 0;
    std::string from;
    std::string subject;
    std::string inbox;    // "InBox_1_2"; empty for foreign mail
    std::string folder;   // the inbox's folder
    std::string foreign;  // for foreign mail, the rule: "None", "Delete" or "MoveTo"
    // An inbox rule on the message text was not tried: over POP3 the text is
    // not fetched, as fetching marks the message read on many servers.
    bool textRuleSkipped = false;
};

// An outbox file and whom a cycle would send it to.
struct PlannedFile {
    std::string outbox;  // "OutBox_1_1"
    std::string file;
    std::string to;       // the recipients as composed
    std::string problem;  // why it would not go out; empty when it would
};

struct ServerCheck {
    std::string server;
    std::optional<ConnectionCheck> receive;  // nothing: a cycle would not connect to receive
    std::optional<ConnectionCheck> send;     // nothing: a cycle would not connect to send
    std::vector<PlannedMessage> messages;
    std::vector<PlannedFile> files;
};

// Connects to every server of the settings with its encryption and signs
// in, lists the messages and where each would go, and the outbox files and
// whom each would go to. It changes nothing on the servers or on disk: IMAP
// folders are opened read-only, nothing is marked or deleted, and the SMTP
// session ends after the sign-in.
std::vector<ServerCheck> CheckConnections(const stSystem& system);

// Whether any connection failed.
bool AnyFailed(const std::vector<ServerCheck>& servers);

}  // namespace cli
