#include "mail/SaslExchange.h"

#include "mail/SaslText.h"

#include <optional>

namespace mail::sasl {

namespace {

constexpr int kMaxChallenges = 8;

std::string Reason(const Mechanism& mechanism, const std::string& reply)
{
    if (mechanism.ServerReason().empty())
        return reply;
    return reply + " (" + mechanism.ServerReason() + ")";
}

}  // namespace

Outcome Exchange(Mechanism& mechanism, const std::string& command, std::size_t initialLimit,
                 const std::function<void(const std::string& line)>& send, const std::function<ServerTurn()>& read)
{
    std::optional<std::string> initial = mechanism.Initial();
    const std::string line = initial ? command + " " + (initial->empty() ? "=" : Base64Line(*initial)) : command;
    if (initial && line.size() <= initialLimit) {
        send(line);
        initial.reset();
    } else {
        send(command);
    }
    std::string complaint;  // what the client found wrong in a challenge
    for (int challenges = 0;; ++challenges) {
        const ServerTurn turn = read();
        if (turn.kind == ServerTurn::Kind::Failure)
            return {false, complaint.empty() ? Reason(mechanism, turn.text) : complaint};
        if (turn.kind == ServerTurn::Kind::Success) {
            if (!complaint.empty())
                return {false, complaint};
            if (!mechanism.Complete())
                return {false, "the server reported success without proving that it knows the password"};
            return {true, {}};
        }
        // After a cancel the server has to end the exchange; the caller
        // then closes the connection.
        if (!complaint.empty())
            return {false, complaint};
        if (challenges == kMaxChallenges) {
            complaint = "the server kept asking; sign-in cancelled";
            send("*");
            continue;
        }
        try {
            // The first message of a mechanism that could not send it with
            // the command answers the server's empty go-ahead.
            std::string answer = initial ? *initial : mechanism.Respond(Base64Bytes(turn.text));
            initial.reset();
            send(Base64Line(answer));
        } catch (const MechanismError& e) {
            complaint = e.what();
            send("*");
        }
    }
}

}  // namespace mail::sasl
