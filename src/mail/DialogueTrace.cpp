/*
 * Turns the raw bytes of one connection into trace lines. Feed splits each direction into lines or
 * counts off IMAP literal bytes, and Line hides message text behind a byte count. ClientLine and
 * ServerLine keep the state that decides what is secret: signingIn_ is set by a client sign-in
 * command and cleared by the server answer that ends it. The POP3 and SMTP queues pair each
 * command with its answer, so the right answer opens message text. Because all of this follows the
 * dialogue, Sent and Received must be called in the order the bytes passed.
 */
#include "mail/DialogueTrace.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace mail {

namespace {

constexpr char kMasked[] = "****";

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The words of a line separated by single spaces, at most count of them;
// the last holds the rest of the line.
std::vector<std::string> Words(const std::string& line, std::size_t count)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    // The loop stops one short of count, so the last word keeps the rest of the line, spaces
    // included. For example, "AUTH PLAIN abc def" with count 3 gives "AUTH", "PLAIN" and "abc
    // def".
    while (at <= line.size() && words.size() + 1 < count) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos)
            break;
        words.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    // A trailing space adds no empty last word, but an empty line still gives one empty word, so
    // words[0] exists.
    if (at < line.size() || words.empty())
        words.push_back(line.substr(at));
    return words;
}

std::string Sized(std::size_t bytes, const char* what)
{
    return "[" + std::to_string(bytes) + " bytes of " + what + "]";
}

}  // namespace

DialogueTrace::DialogueTrace(TraceProtocol protocol, Print print) : protocol_(protocol), print_(std::move(print))
{
}

void DialogueTrace::Event(const std::string& what)
{
    print_("-- " + what);
}

void DialogueTrace::Show(bool client, const std::string& text)
{
    std::string shown = text;
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    print_((client ? "C: " : "S: ") + shown);
}

void DialogueTrace::Feed(Side& side, std::string_view bytes)
{
    while (!bytes.empty()) {
        // An IMAP literal is counted down across calls, newlines included, and is printed only as
        // its size once it is complete.
        if (side.literal > 0) {
            const std::size_t n = std::min(side.literal, bytes.size());
            side.literal -= n;
            bytes.remove_prefix(n);
            if (side.literal == 0)
                Show(side.client, Sized(side.literalSize, "literal"));
            continue;
        }
        const std::size_t end = bytes.find('\n');
        // A line whose newline has not come yet waits in side.line for the next call.
        if (end == std::string_view::npos) {
            side.line.append(bytes);
            return;
        }
        side.line.append(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        std::string line;
        line.swap(side.line);
        // The CR of CR LF is dropped; a bare LF also ends a line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Line(side, line);
    }
}

void DialogueTrace::Line(Side& side, const std::string& line)
{
    if (side.text) {
        // Message text runs up to a line holding a single dot.
        if (line != ".") {
            // Each line adds 2 bytes for the line end that Feed removed.
            side.textBytes += line.size() + 2;
            return;
        }
        side.text = false;
        Show(side.client, Sized(side.textBytes, "message text"));
        Show(side.client, line);
        if (protocol_ == TraceProtocol::Smtp && side.client)
            awaiting_.push_back(false);  // the dot is answered like a command
        return;
    }
    if (side.client)
        ClientLine(line);
    else
        ServerLine(line);
    // This is checked on every IMAP line of either side, so it catches a literal in a client
    // command or in a server response.
    if (protocol_ == TraceProtocol::Imap)
        LiteralAfter(side, line);
}

void DialogueTrace::LiteralAfter(Side& side, const std::string& line)
{
    if (line.empty() || line.back() != '}')
        return;
    const std::size_t open = line.rfind('{');
    if (open == std::string::npos)
        return;
    // This takes what lies between the last '{' and the closing '}'. Both "{12}" and "{12+}" give
    // 12, and more than 18 digits are refused, so stoull stays in range.
    std::string digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.pop_back();
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    side.literalSize = side.literal = std::stoull(digits);
    // A zero-length literal has no bytes to wait for, so its size is shown at once.
    if (side.literal == 0)
        Show(side.client, Sized(0, "literal"));
}

void DialogueTrace::ClientLine(const std::string& line)
{
    // Each SMTP client line, sign-in data included, takes a reply slot. Only a DATA sent outside a
    // sign-in marks its slot.
    if (protocol_ == TraceProtocol::Smtp)
        awaiting_.push_back(!signingIn_ && Upper(line) == "DATA");
    if (signingIn_) {
        // During a sign-in the whole line is hidden, whatever it says.
        Show(true, kMasked);
        return;
    }
    switch (protocol_) {
    case TraceProtocol::Pop3: {
        const std::vector<std::string> words = Words(line, 3);
        const std::string command = Upper(words[0]);
        // Only the words before the secret stay. "PASS x" shows "PASS ****" and "APOP user digest"
        // shows "APOP user ****". An AUTH hides its initial response and starts a sign-in.
        if (command == "PASS") {
            Show(true, words[0] + " " + kMasked);
        } else if (command == "APOP" && words.size() > 1) {
            Show(true, words[0] + " " + words[1] + " " + kMasked);
        } else if (command == "AUTH" && words.size() > 1) {
            signingIn_ = true;
            Show(true, words[0] + " " + words[1] + (words.size() > 2 ? std::string(" ") + kMasked : ""));
        } else {
            const bool whole = words.size() == 1;
            // Only a +OK to RETR or TOP opens message text. CAPA, and UIDL or LIST without an
            // argument, open a listing; "LIST 3" gets a one-line Status answer.
            pop3Answers_.push_back(command == "RETR" || command == "TOP" ? Pop3Answer::Text
                                   : command == "CAPA" || ((command == "UIDL" || command == "LIST") && whole)
                                       ? Pop3Answer::Listing
                                       : Pop3Answer::Status);
            Show(true, line);
            return;
        }
        pop3Answers_.push_back(Pop3Answer::Status);
        return;
    }
    case TraceProtocol::Imap: {
        const std::vector<std::string> words = Words(line, 4);
        const std::string command = words.size() > 1 ? Upper(words[1]) : std::string();
        if (command == "LOGIN") {
            // A user name sent as a literal is shown as its size; whatever
            // follows it is sign-in data up to the server's tagged answer.
            const bool literal = line.back() == '}' && words.size() == 3 && words[2].rfind('{', 0) == 0;
            signingIn_ = true;
            Show(true, literal ? line : words[0] + " " + words[1] + " " + kMasked);
        } else if (command == "AUTHENTICATE" && words.size() > 2) {
            signingIn_ = true;
            // The tag, the command and the mechanism stay; any initial response after them is
            // hidden.
            Show(true,
                 words[0] + " " + words[1] + " " + words[2] + (words.size() > 3 ? std::string(" ") + kMasked : ""));
        } else {
            Show(true, line);
        }
        return;
    }
    case TraceProtocol::Smtp: {
        const std::vector<std::string> words = Words(line, 3);
        const std::string command = Upper(words[0]);
        if (command == "AUTH" && words.size() > 1) {
            signingIn_ = true;
            Show(true, words[0] + " " + words[1] + (words.size() > 2 ? std::string(" ") + kMasked : ""));
        } else {
            Show(true, line);
        }
        return;
    }
    }
}

void DialogueTrace::ServerLine(const std::string& line)
{
    Show(false, line);
    switch (protocol_) {
    case TraceProtocol::Pop3:
        // "+ " asks for more sign-in data; any other answer ends the sign-in.
        if (pop3Listing_) {
            // Inside a listing each line is only shown, until its "." ends it; the next line is
            // then paired with a command again.
            pop3Listing_ = line != ".";
            return;
        }
        if (signingIn_ && (line.rfind("+ ", 0) == 0 || line == "+"))
            return;
        signingIn_ = false;
        // Each answer takes the oldest waiting command, so pipelined answers pair in order. With
        // "RETR 1" and "LIST" queued as Text and Listing, the first +OK opens text, the "." ends
        // it, and the next +OK starts the listing.
        if (!pop3Answers_.empty()) {
            const Pop3Answer answer = pop3Answers_.front();
            pop3Answers_.pop_front();
            if (line.rfind("+OK", 0) == 0 && answer == Pop3Answer::Text) {
                server_.text = true;
                server_.textBytes = 0;
            }
            pop3Listing_ = line.rfind("+OK", 0) == 0 && answer == Pop3Answer::Listing;
        }
        return;
    case TraceProtocol::Imap:
        // Continuation ("+") and untagged ("*") lines leave the sign-in open; the first other
        // line, the tagged answer, ends it.
        if (signingIn_ && line.rfind("+", 0) != 0 && line.rfind("*", 0) != 0)
            signingIn_ = false;
        return;
    case TraceProtocol::Smtp: {
        // A '-' in the fourth place marks a line that is not the last of its reply. Only the last
        // line ends a sign-in step or takes a slot: "250-SIZE" waits, and "250 OK" takes the slot.
        const bool last = line.size() < 4 || line[3] != '-';
        // A 334 asks for more sign-in data, so the sign-in stays open.
        if (signingIn_ && last && line.rfind("334", 0) != 0)
            signingIn_ = false;
        // Replies come in the order of the commands, so the go-ahead for
        // the text is the reply that DATA's place in the queue gets.
        if (last && !awaiting_.empty()) {
            const bool data = awaiting_.front();
            awaiting_.pop_front();
            if (data && line.rfind("354", 0) == 0) {
                client_.text = true;
                client_.textBytes = 0;
            }
        }
        return;
    }
    }
}

}  // namespace mail
