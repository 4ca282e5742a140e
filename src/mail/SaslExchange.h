#pragma once

#include "mail/SaslMechanism.h"

#include <functional>
#include <string>

namespace mail::sasl {

// One answer of the server during a sign-in.
struct ServerTurn {
    enum class Kind { Challenge, Success, Failure };
    Kind kind = Kind::Failure;
    std::string text;  // a challenge: its Base64 text; otherwise the server's reply text
};

struct Outcome {
    bool signedIn = false;
    // Why not, for the log: the server's reply, with what a challenge said
    // (a token mechanism's error) or what the client found wrong.
    std::string reason;
};

// Runs one SASL exchange, whatever the protocol. command is the command up
// to the mechanism's name ("AUTH SCRAM-SHA-256"); the first message goes
// with it (an empty one as "=") when the whole line stays within
// initialLimit characters (0: the protocol has no room for it), otherwise it
// answers the server's first, empty challenge. Each answer goes out as one Base64 line;
// a challenge the mechanism cannot accept is answered with "*", which
// cancels the exchange. A success that the mechanism does not accept (no
// server proof) is no sign-in. The server may challenge at most eight times.
// send writes one line (without its CR LF); read gives the next answer.
Outcome Exchange(Mechanism& mechanism, const std::string& command, std::size_t initialLimit,
                 const std::function<void(const std::string& line)>& send, const std::function<ServerTurn()>& read);

}  // namespace mail::sasl
