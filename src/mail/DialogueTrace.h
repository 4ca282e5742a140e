#pragma once

#include "platform/TracingStream.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace mail {

enum class TraceProtocol { Pop3, Imap, Smtp };

// The dialogue of one connection as readable lines, "C: " for what the
// client sent and "S: " for what the server answered, with what must not be
// shown left out: the secrets of a sign-in (POP3 PASS, APOP and AUTH data,
// IMAP LOGIN and AUTHENTICATE data, SMTP AUTH data) become "****", and message
// text (a POP3 RETR or TOP answer, IMAP literals, SMTP DATA) becomes its size.
// What is a secret follows from where it stands in the dialogue, never from
// its value, so a password that also occurs as a word elsewhere leaves the
// rest of the dialogue readable. Control bytes are shown as '?'.
class DialogueTrace final : public platform::StreamTap {
public:
    using Print = std::function<void(const std::string& line)>;

    DialogueTrace(TraceProtocol protocol, Print print);

    void Sent(std::string_view bytes) override { Feed(client_, bytes); }
    void Received(std::string_view bytes) override { Feed(server_, bytes); }
    void Event(const std::string& what) override;

private:
    struct Side {
        explicit Side(bool fromClient) : client(fromClient) {}
        bool client;
        std::string line;         // bytes of the line not yet ended
        std::size_t literal = 0;  // bytes of a literal still to come
        std::size_t literalSize = 0;
        bool text = false;  // within message text ended by "."
        std::size_t textBytes = 0;
    };

    void Feed(Side& side, std::string_view bytes);
    void Line(Side& side, const std::string& line);
    void ClientLine(const std::string& line);
    void ServerLine(const std::string& line);
    // Starts an IMAP literal when the line ends with "{n}" or "{n+}".
    void LiteralAfter(Side& side, const std::string& line);
    void Show(bool client, const std::string& text);

    const TraceProtocol protocol_;
    const Print print_;
    Side client_{true};
    Side server_{false};
    bool signingIn_ = false;  // the client's lines are sign-in data
    // POP3: what each answer still to come holds after a +OK, in the order
    // the commands went (several at once when they are pipelined).
    enum class Pop3Answer { Status, Listing, Text };
    std::deque<Pop3Answer> pop3Answers_;
    bool pop3Listing_ = false;  // within the lines of a listing, up to its "."
    // SMTP: for each command whose reply has not come yet, in order, whether
    // it is DATA; a pipelined group has several.
    std::deque<bool> awaiting_;
};

}  // namespace mail
