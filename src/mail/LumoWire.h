#pragma once

// The pieces of the POP3, SMTP and IMAP dialogues that do not need a
// connection: splitting what a server sends into lines, status lines, dot
// un-stuffing, IMAP literal announcements, capability lists and the numbers
// in replies. The protocol clients read through them; each is tested on its
// own over every way the bytes can arrive.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mail::wire {

// How much one read of a server may hold. A server that goes past a limit
// ends the connection, so that no server can grow the agent's memory
// without bound.
struct Limits {
    std::size_t Line = 64 * 1024;                  // one reply line
    std::size_t Reply = 1024 * 1024;               // every line of a multi-line reply
    std::uint64_t Message = 512ull * 1024 * 1024;  // a message, or an IMAP literal
};

// Bytes as they arrive, taken out again line by line (each ended by CR LF)
// or by count. A line that is not complete yet is never scanned twice: each
// search goes on where the last one stopped, so a server sending a line
// without end costs linear time.
class LineBuffer {
public:
    void Append(std::string_view bytes) { bytes_.append(bytes); }
    // The next complete line without its CR LF, or nothing when the bytes so
    // far end inside a line.
    std::optional<std::string> TakeLine();
    // The first count bytes; the buffer must hold them.
    std::string TakeBytes(std::size_t count);
    // The text of a POP3 multi-line reply, taken from the start of a line:
    // the complete lines so far are appended to text, un-stuffed as
    // Unstuffed does, each with its CR LF. True once the terminating "."
    // line is taken (and dropped); false when more bytes are needed. One
    // search per stuffed line, not per line, so large texts pass at the
    // speed of a copy.
    bool TakeDotText(std::string& text);
    // Bytes held and not yet taken.
    std::size_t Pending() const { return bytes_.size() - start_; }
    void Clear();

private:
    void Compact();

    std::string bytes_;
    std::size_t start_ = 0;    // where the bytes not yet taken begin
    std::size_t scanned_ = 0;  // from start_, bytes known to hold no CR LF
    bool midLine_ = false;     // TakeDotText stopped inside a line
};

// A POP3 status line: "+OK ..." or "-ERR ...".
struct Pop3Status {
    bool Positive = false;  // the line starts with "+OK"
    std::string Status;     // its first four characters, trimmed
    std::string Text;       // the rest, trimmed
};
Pop3Status ParsePop3Status(std::string_view line);

// One line of an SMTP reply: "250-text" (more lines follow) or "250 text".
struct SmtpLine {
    std::string Code;   // the first three characters, trimmed
    std::string Text;   // characters 4 to 67, trimmed
    bool Last = false;  // the code stands alone or is followed by a blank
};
SmtpLine ParseSmtpLine(std::string_view line);

// A line of a POP3 multi-line reply after its status line: nothing for the
// terminating ".", otherwise the line with the stuffed dot of RFC 1939
// removed (a line of more than one character that starts with ".").
std::optional<std::string_view> Unstuffed(std::string_view line);

// The size of the literal an IMAP line announces at its end ("{123}" or
// "{123+}"), or nothing when the line announces none. A size too large for
// 64 bits is given as the largest value, which no limit admits.
std::optional<std::uint64_t> LiteralSize(std::string_view line);

// A decimal number without sign that is at most max, or nothing.
std::optional<std::uint64_t> ParseNumber(std::string_view digits, std::uint64_t max);

// The word at a 1-based position of a line, words separated by blanks.
std::string_view Word(std::string_view line, std::size_t position);

// One capability of a server: its keyword in upper case and what follows it.
struct Capability {
    std::string Name;
    std::string Params;
};
using Capabilities = std::vector<Capability>;

// From the lines of an EHLO reply (the first names the server).
Capabilities EhloCapabilities(std::span<const std::string> lines);
// From the lines of a CAPA reply between its status line and the ".".
Capabilities CapaCapabilities(std::span<const std::string> lines);
// From the untagged lines of an IMAP reply: "* CAPABILITY IMAP4rev1 STARTTLS ...".
Capabilities ImapCapabilities(std::span<const std::string> lines);
// The capability of that name (upper case), or null.
const Capability* FindCapability(const Capabilities& capabilities, std::string_view name);

}  // namespace mail::wire
