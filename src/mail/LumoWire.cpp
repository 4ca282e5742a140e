/*
 * Splits bytes received from a mail server into protocol units and parses the common reply shapes.
 * LineBuffer keeps the received bytes, with start_ marking the first one not yet taken. TakeLine,
 * TakeBytes and TakeDotText consume from there, and each consuming call resets scanned_ and calls
 * Compact, so the three can be mixed on one stream. scanned_ records how far a failed line search
 * got, and midLine_ records whether dot-terminated text stopped inside a line, so the next call
 * resumes instead of starting over. The free functions read single lines or groups of lines: POP3
 * status, SMTP reply lines, dot unstuffing, IMAP literal sizes, words and capability lists.
 */
#include "mail/LumoWire.h"

#include "mail/LumoMsgText.h"

#include <limits>

namespace mail::wire {

using msgtext::Trim;
using msgtext::Upper;

std::optional<std::string> LineBuffer::TakeLine()
{
    const std::string_view rest = std::string_view(bytes_).substr(start_);
    // A CR at the end of what was scanned may be the first half of a CR LF.
    const std::size_t from = scanned_ == 0 ? 0 : scanned_ - 1;
    const std::size_t end = rest.find("\r\n", from);
    if (end == std::string_view::npos) {
        scanned_ = rest.size();
        return std::nullopt;
    }
    std::string line(rest.substr(0, end));
    start_ += end + 2;
    // Clearing midLine_ means dot-terminated text read next starts at a line start.
    scanned_ = 0;
    midLine_ = false;
    Compact();
    return line;
}

std::string LineBuffer::TakeBytes(std::size_t count)
{
    // substr clamps, so fewer than count bytes are returned when fewer are buffered.
    std::string taken = bytes_.substr(start_, count);
    start_ += taken.size();
    scanned_ = 0;
    Compact();
    return taken;
}

// Given "ab\r\n..x\r\n.\r\n", text receives "ab\r\n.x\r\n", all 12 bytes are taken and the call
// returns true.
bool LineBuffer::TakeDotText(std::string& text)
{
    constexpr std::string_view kStuffed = "\r\n.";
    const std::string_view rest = std::string_view(bytes_).substr(start_);
    std::size_t at = 0;
    for (;;) {
        if (!midLine_) {
            // At a line start: a lone "." ends the text, another dot goes.
            if (rest.size() - at < 3) {
                if (rest.size() - at >= 1 && rest[at] != '.')
                    midLine_ = true;
                else
                    break;
                continue;
            }
            if (rest[at] == '.') {
                if (rest.compare(at, 3, ".\r\n") == 0) {
                    start_ += at + 3;
                    scanned_ = 0;
                    Compact();
                    return true;
                }
                // A dot that starts any other line is dropped, so "..x" is stored as ".x".
                ++at;
            }
            midLine_ = true;
        }
        // Up to the next line that starts with a dot, copied as it is.
        const std::size_t next = rest.find(kStuffed, at);
        if (next == std::string_view::npos) {
            // The last two bytes may begin a CR LF "." that is still coming.
            const std::size_t keep = std::min<std::size_t>(2, rest.size() - at);
            text.append(rest.substr(at, rest.size() - at - keep));
            at = rest.size() - keep;
            break;
        }
        // The CR LF before the dot goes into text, and the dot is then handled as a line start on
        // the next pass.
        text.append(rest.substr(at, next + 2 - at));
        at = next + 2;
        midLine_ = false;
    }
    // Only examined bytes are consumed. Held-back bytes and midLine_ carry over, so text keeps
    // growing across calls until one returns true.
    start_ += at;
    scanned_ = 0;
    Compact();
    return false;
}

void LineBuffer::Clear()
{
    bytes_.clear();
    start_ = 0;
    scanned_ = 0;
    midLine_ = false;
}

void LineBuffer::Compact()
{
    // Taken bytes are dropped once they are the larger part, so the buffer
    // holds little more than what is pending, at a linear cost overall.
    if (start_ > bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
}

Pop3Status ParsePop3Status(std::string_view line)
{
    Pop3Status status;
    // Positive is set only for "+OK". Status is the first four bytes trimmed, which gives "+OK" or
    // "-ERR".
    status.Positive = line.substr(0, 3) == "+OK";
    status.Status = Trim(line.substr(0, 4));
    status.Text = line.size() > 4 ? Trim(line.substr(4)) : std::string_view();
    return status;
}

SmtpLine ParseSmtpLine(std::string_view line)
{
    SmtpLine parsed;
    parsed.Code = Trim(line.substr(0, 3));
    // The text keeps at most 64 bytes after the code.
    parsed.Text = line.size() > 3 ? Trim(line.substr(3, 64)) : std::string_view();
    // "250-SIZE" is not the last line, while "250 OK" and a bare "250" are.
    parsed.Last = line.size() == 3 || (line.size() > 3 && line[3] == ' ');
    return parsed;
}

std::optional<std::string_view> Unstuffed(std::string_view line)
{
    // Only a lone "." ends the text, and ".." yields ".".
    if (line == ".")
        return std::nullopt;
    if (line.size() > 1 && line.front() == '.')
        line.remove_prefix(1);
    return line;
}

std::optional<std::uint64_t> LiteralSize(std::string_view line)
{
    if (line.empty() || line.back() != '}')
        return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    // The "+" of a form such as "{12+}" is dropped. A size too large for 64 bits reads as the
    // largest value.
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    return ParseNumber(digits, kLargest).value_or(kLargest);
}

std::optional<std::uint64_t> ParseNumber(std::string_view digits, std::uint64_t max)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checking before multiplying keeps value within max. With max 255 and value 25, digit 6
        // gives (255 - 6) / 10 = 24 < 25, so 256 is refused, while digit 5 gives 25 and 255
        // passes.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view Word(std::string_view line, std::size_t position)
{
    std::size_t at = 0;
    // position is 1-based and only spaces separate words. Position 0 never matches, so it yields
    // an empty view.
    for (std::size_t n = 1;; ++n) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            return {};
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (n == position)
            return line.substr(at, end - at);
        at = end;
    }
}

namespace {

Capability Split(std::string_view text)
{
    text = Trim(text);
    const std::size_t blank = std::min(text.find(' '), text.size());
    return {Upper(text.substr(0, blank)), std::string(Trim(text.substr(blank)))};
}

}  // namespace

Capabilities EhloCapabilities(std::span<const std::string> lines)
{
    Capabilities capabilities;
    // The first line is skipped, and four bytes ("250-" or "250 ") are cut from each later one.
    // Lines of four bytes or fewer carry no keyword.
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].size() > 4)
            capabilities.push_back(Split(std::string_view(lines[i]).substr(4)));
    return capabilities;
}

Capabilities CapaCapabilities(std::span<const std::string> lines)
{
    Capabilities capabilities;
    for (const std::string& line : lines)
        if (!Trim(line).empty())
            capabilities.push_back(Split(line));
    return capabilities;
}

Capabilities ImapCapabilities(std::span<const std::string> lines)
{
    constexpr std::string_view kUntagged = "* CAPABILITY ";
    Capabilities capabilities;
    for (const std::string& line : lines) {
        // The prefix is compared without regard to case, and each later word becomes a capability
        // with no parameters.
        if (Upper(std::string_view(line).substr(0, kUntagged.size())) != kUntagged)
            continue;
        std::string_view words = std::string_view(line).substr(kUntagged.size());
        while (!(words = Trim(words)).empty()) {
            const std::size_t blank = std::min(words.find(' '), words.size());
            capabilities.push_back({Upper(words.substr(0, blank)), {}});
            words.remove_prefix(blank);
        }
    }
    return capabilities;
}

const Capability* FindCapability(const Capabilities& capabilities, std::string_view name)
{
    for (const Capability& capability : capabilities)
        if (capability.Name == name)
            return &capability;
    return nullptr;
}

}  // namespace mail::wire
