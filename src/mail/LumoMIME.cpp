/*
 * Implements the Base64 filter streams, quoted-printable and Q decoding, and the extension-based
 * content-type lookup declared in LumoMIME.h. Encoding turns each 3-byte group into four
 * characters through a 4096-entry table of character pairs, with a fast path for whole lines.
 * Decoding maps characters through a 256-entry table and takes groups of four in a fast loop until
 * a line end, pad or stray byte sends it to a per-character path. Both streams stage output in
 * their own buffer and flush it to the target before Write or Finish returns, so the target holds
 * all text produced so far. Content types come from a table built once, on first use, from
 * /etc/mime.types plus built-in entries.
 */
#include "mail/LumoMIME.h"

#include "platform/PlatformError.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The message of every StreamError these streams raise.
constexpr char kInvalidOperation[] = "Invalid stream operation";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Characters per encoded line, not counting the CR LF.
constexpr int kLineChars = 76;
// kPad and kSkip both lie above every alphabet value (0 to 63), so the fast decoder can reject a
// group with one comparison of the OR of its four values against kPad.
constexpr unsigned char kPad = 64;    // "=" in the decode table
constexpr unsigned char kSkip = 128;  // CR, LF and everything else outside the alphabet

// Two output characters for every 12-bit value, first character in the low
// byte, so a group needs two lookups and one store.
constexpr std::array<std::uint16_t, 4096> kPairs = [] {
    // Example: v = 0x4D6 splits into 19 and 22, so the entry holds 'T' in its low byte and 'W' in
    // its high byte.
    std::array<std::uint16_t, 4096> pairs{};
    for (std::size_t v = 0; v < pairs.size(); ++v)
        pairs[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]) |
                                              (static_cast<unsigned char>(kAlphabet[v & 63]) << 8));
    return pairs;
}();

// Writes the four characters of the group at p to o.
inline void EncodeGroup(const unsigned char* p, char* o)
{
    // Example with "Man" (0x4D 0x61 0x6E): v = 0x4D616E, the high 12 bits 0x4D6 give "TW" and the
    // low 12 bits 0x16E give "Fu", so chars holds "TWFu" from its lowest byte up.
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    const std::uint32_t chars = kPairs[v >> 12] | (std::uint32_t{kPairs[v & 0xFFF]} << 16);
    // On little-endian machines the lowest byte comes first in memory, so one copy writes the four
    // characters in order; otherwise they are stored one by one from the low byte.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &chars, 4);
    } else {
        for (int i = 0; i < 4; ++i)
            o[i] = static_cast<char>(chars >> (8 * i));
    }
}

constexpr std::array<unsigned char, 256> kDecode = [] {
    std::array<unsigned char, 256> table{};
    // Everything starts as kSkip, then the alphabet and "=" overwrite their own entries.
    for (auto& entry : table)
        entry = kSkip;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    table['='] = kPad;
    return table;
}();

// One bit (the top bit of the byte) for each of the eight bytes of word that
// is "=" or (when asked) "_", exact up to and including the lowest such byte
// (the classic zero-byte test, applied to the word XOR each character).
inline std::uint64_t EscapeBytes(std::uint64_t word, bool underscore)
{
    // Subtracting one from each byte borrows out of a zero byte, and "& ~equals" keeps only bytes
    // whose top bit was clear; a borrow can also mark a byte above a real match, which is why only
    // the lowest marked byte is exact.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t equals = word ^ (kOnes * '=');
    std::uint64_t found = (equals - kOnes) & ~equals;
    if (underscore) {
        const std::uint64_t underscores = word ^ (kOnes * '_');
        found |= (underscores - kOnes) & ~underscores;
    }
    return found & kHighs;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // -1 for any character that is not a hexadecimal digit; the caller turns it into "@".
    return -1;
}

char Lower(char c)
{
    // ASCII only, so the result does not depend on the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = Lower(c);
    return lower;
}

// The extension of the file name, without its dot, in lower case; empty for a
// name without one. A leading dot (a hidden file) is not an extension.
std::string ExtensionOf(std::string_view fileName)
{
    // Only '/' counts as a separator; e.g. "dir/Report.PDF" gives "pdf", "archive.tar.gz" gives
    // "gz", ".profile" and "file." give nothing.
    const std::size_t slash = fileName.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return LowerCase(name.substr(dot + 1));
}

// Types that a system without a mime.types file still knows.
constexpr std::pair<const char*, const char*> kBuiltInTypes[] = {
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"rtf", "application/rtf"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"7z", "application/x-7z-compressed"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"eml", "message/rfc822"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/x-wav"},
    {"mp4", "video/mp4"},
    {"avi", "video/x-msvideo"},
};

}  // namespace

// ---- Base64 encoding ----------------------------------------------------

TBase64EncodingStream::TBase64EncodingStream(platform::ByteSink& target) : target_(target)
{
}

TBase64EncodingStream::~TBase64EncodingStream()
{
    try {
        Finish();
    } catch (...) {  // a destructor must not throw; Finish() reports to those who ask
    }
}

std::int64_t TBase64EncodingStream::Write(std::string_view bytes)
{
    if (finished_)
        throw platform::StreamError(kInvalidOperation);
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();

    unsigned char group[3];
    // The one or two bytes left from the previous write are completed with the first new bytes, so
    // the output never depends on how the input was split into writes.
    std::size_t have = pendingCount_;
    for (std::size_t i = 0; i < have; ++i)
        group[i] = pending_[i];
    while (have < 3 && p != end)
        group[have++] = *p++;
    // Still short of a group: everything is kept for the next write, nothing is output and the
    // count is unchanged.
    if (have < 3) {
        for (std::size_t i = 0; i < have; ++i)
            pending_[i] = group[i];
        pendingCount_ = have;
        return charsWritten_;
    }
    pendingCount_ = 0;

    constexpr std::size_t kMaxGroupOutput = 6;  // four characters and a line end
    // Flushes first when fewer than six places are left, so a group and the line end it may
    // complete always fit.
    const auto emit = [this](const unsigned char* g) {
        if (outCount_ + kMaxGroupOutput > out_.size())
            Flush();
        EncodeGroup(g, out_.data() + outCount_);
        outCount_ += 4;
        charsWritten_ += 4;
        lineLength_ += 4;
        // 76 is a multiple of 4, so a line reaches kLineChars exactly and never passes it.
        if (lineLength_ == kLineChars) {
            out_[outCount_++] = '\r';
            out_[outCount_++] = '\n';
            lineLength_ = 0;
        }
    };
    // 57 input bytes make 19 groups, one full line of 76 characters plus CR LF, 78 bytes.
    constexpr std::size_t kLineInput = kLineChars / 4 * 3;
    constexpr std::size_t kLineOutput = kLineChars + 2;

    emit(group);
    while (end - p >= 3) {
        // Only at a line start, so each block written here is whole lines and lineLength_ stays 0
        // afterwards.
        if (lineLength_ == 0 && static_cast<std::size_t>(end - p) >= kLineInput) {
            // Whole lines at once, the common case for large inputs; local
            // pointers, since stores of characters may alias the members.
            if (outCount_ + kLineOutput > out_.size())
                Flush();
            // At least one line fits, since the buffer was just flushed or already had room for
            // one; an empty buffer of 16384 takes 210 lines per pass.
            const std::size_t lines =
                std::min(static_cast<std::size_t>(end - p) / kLineInput, (out_.size() - outCount_) / kLineOutput);
            char* o = out_.data() + outCount_;
            for (std::size_t line = 0; line < lines; ++line) {
                for (std::size_t g = 0; g < kLineInput / 3; ++g)
                    EncodeGroup(p + 3 * g, o + 4 * g);
                o[kLineChars] = '\r';
                o[kLineChars + 1] = '\n';
                p += kLineInput;
                o += kLineOutput;
            }
            outCount_ += lines * kLineOutput;
            charsWritten_ += static_cast<std::int64_t>(lines) * kLineChars;
            continue;
        }
        emit(p);
        p += 3;
    }
    // At most two bytes remain here, which fit pending_.
    pendingCount_ = static_cast<std::size_t>(end - p);
    for (std::size_t i = 0; i < pendingCount_; ++i)
        pending_[i] = p[i];
    Flush();
    return charsWritten_;
}

void TBase64EncodingStream::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (pendingCount_ > 0) {
        if (outCount_ + 4 > out_.size())
            Flush();
        // Example: one pending byte 'M' (0x4D) gives "TQ==", two pending bytes "Ma" give "TWE=".
        const unsigned b0 = pending_[0];
        const unsigned b1 = pendingCount_ == 2 ? pending_[1] : 0;
        char* o = out_.data() + outCount_;
        o[0] = kAlphabet[b0 >> 2];
        o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = pendingCount_ == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
        o[3] = '=';
        outCount_ += 4;
        charsWritten_ += 4;
        pendingCount_ = 0;
    }
    Flush();
}

std::int64_t TBase64EncodingStream::Seek(std::int64_t offset, platform::SeekOrigin origin)
{
    // Beginning with the current count, or Current or End with zero, is a position query; every
    // real move is refused.
    const bool query = origin == platform::SeekOrigin::Beginning ? offset == charsWritten_ : offset == 0;
    if (!query)
        throw platform::StreamError(kInvalidOperation);
    return charsWritten_;
}

std::size_t TBase64EncodingStream::Read(char*, std::size_t)
{
    throw platform::StreamError(kInvalidOperation);
}

void TBase64EncodingStream::Flush()
{
    const std::size_t count = outCount_;
    outCount_ = 0;  // whatever the target does, these bytes are gone from here
    if (count > 0)
        target_.Write(std::string_view(out_.data(), count));
}

// ---- Base64 decoding ----------------------------------------------------

TBase64DecodingStream::TBase64DecodingStream(platform::ByteSink& target) : target_(target)
{
}

std::int64_t TBase64DecodingStream::Write(std::string_view text)
{
    std::int64_t written = 0;
    const auto emit = [this, &written](unsigned v0, unsigned v1, unsigned v2, unsigned v3) {
        // Example "TWE=": values 19, 22, 4 and pad give count 2 and the bytes 77 and 97, "Ma". All
        // three bytes are always stored and only count of them kept, so three free places are
        // needed below.
        const int count = v0 == kPad ? 0 : v2 == kPad ? 1 : v3 == kPad ? 2 : 3;
        if (v2 == kPad)
            v2 = 0;
        if (v3 == kPad)
            v3 = 0;
        if (outCount_ + 3 > out_.size())
            Flush();
        char* o = out_.data() + outCount_;
        o[0] = static_cast<char>((v0 << 2) + (v1 >> 4));
        o[1] = static_cast<char>(((v1 & 15) << 4) + (v2 >> 2));
        o[2] = static_cast<char>(((v2 & 3) << 6) + v3);
        outCount_ += static_cast<std::size_t>(count);
        written += count;
    };
    // One character at a time, for group starts that the fast path cannot take.
    const auto add = [this, &emit](unsigned char c) {
        const unsigned char v = kDecode[c];
        // Line ends and stray characters never enter a group, so they may stand anywhere, even
        // between the characters of one group.
        if (v == kSkip)
            return;
        group_[groupCount_++] = v;
        if (groupCount_ == 4) {
            groupCount_ = 0;
            emit(group_[0], group_[1], group_[2], group_[3]);
        }
    };

    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    // A group begun in an earlier write is completed one character at a time first, since the fast
    // path reads from a group boundary.
    while (groupCount_ > 0 && p != end)
        add(*p++);
    while (p != end) {
        // Leaves at least one group's room, so groups below is 0 only when fewer than four
        // characters remain.
        if (out_.size() - outCount_ < 3)
            Flush();
        // Whole groups of alphabet characters, with local pointers, since
        // stores of characters may alias the members.
        const std::size_t groups = std::min((out_.size() - outCount_) / 3, static_cast<std::size_t>(end - p) / 4);
        const unsigned char* const fastEnd = p + 4 * groups;
        char* const first = out_.data() + outCount_;
        char* o = first;
        while (p != fastEnd) {
            const unsigned v0 = kDecode[p[0]], v1 = kDecode[p[1]];
            const unsigned v2 = kDecode[p[2]], v3 = kDecode[p[3]];
            // kPad and kSkip are both 64 or more, so one test catches padding, line ends and stray
            // bytes; the group is then left undecoded for the slow path.
            if ((v0 | v1 | v2 | v3) >= kPad)
                break;
            o[0] = static_cast<char>((v0 << 2) | (v1 >> 4));
            o[1] = static_cast<char>(((v1 & 15) << 4) | (v2 >> 2));
            o[2] = static_cast<char>(((v2 & 3) << 6) | v3);
            o += 3;
            p += 4;
        }
        outCount_ += static_cast<std::size_t>(o - first);
        written += o - first;
        // Stopped early: the offending character and those after it go through add until the group
        // is whole, then the fast path resumes.
        if (p != fastEnd) {
            // A line end, padding or a stray character: one group the slow way.
            add(*p++);
            while (groupCount_ > 0 && p != end)
                add(*p++);
        } else if (end - p < 4) {
            while (p != end)
                add(*p++);
        }
    }
    Flush();
    return written;
}

std::int64_t TBase64DecodingStream::Seek(std::int64_t, platform::SeekOrigin)
{
    throw platform::StreamError(kInvalidOperation);
}

std::size_t TBase64DecodingStream::Read(char*, std::size_t)
{
    throw platform::StreamError(kInvalidOperation);
}

void TBase64DecodingStream::Flush()
{
    const std::size_t count = outCount_;
    outCount_ = 0;
    if (count > 0)
        target_.Write(std::string_view(out_.data(), count));
}

// ---- Quoted-printable -----------------------------------------------------

namespace {

// "_" stands for a blank only in "Q" encoded words; in bodies it is itself.
std::string QuotedPrintableDecode(std::string_view text, bool underscoreIsBlank)
{
    // Every escape shrinks the text and nothing grows, so one buffer of the input size suffices
    // and is trimmed at the end.
    std::string decoded(text.size(), '\0');
    char* out = decoded.data();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        // Plain runs eight bytes at a time: copy the word, then step only up
        // to its first escape byte. The output never overtakes the input, so
        // the copy stays inside the buffer.
        if constexpr (std::endian::native == std::endian::little) {
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                std::memcpy(out, p, 8);
                const std::uint64_t escapes = EscapeBytes(word, underscoreIsBlank);
                if (escapes == 0) {
                    out += 8;
                    p += 8;
                    continue;
                }
                // Little-endian, so the lowest set bit belongs to the first escape byte in text
                // order; e.g. bit 23 set gives 2 plain bytes.
                const int plain = std::countr_zero(escapes) / 8;
                out += plain;
                p += plain;
                break;
            }
        }
        if (p == end)
            break;
        const char c = *p;
        // An ordinary byte, "_" included when it is not a blank.
        if (c != '=' && (c != '_' || !underscoreIsBlank)) {
            *out++ = c;
            ++p;
            continue;
        }
        if (c == '_') {
            *out++ = ' ';
            ++p;
            continue;
        }
        // A lone "=" as the last byte ends the decoding.
        if (end - p < 2)
            break;
        // Soft line break: "=\r\n" skips three bytes, a bare "=\r" two.
        if (p[1] == '\r') {
            p += (end - p >= 3 && p[2] == '\n') ? 3 : 2;
            continue;
        }
        if (p[1] == '\n') {
            p += 2;
            continue;
        }
        // "=X" as the last two bytes also ends decoding, and both are dropped.
        if (end - p < 3)
            break;
        const int high = HexValue(p[1]);
        const int low = HexValue(p[2]);
        *out++ = (high < 0 || low < 0) ? '@' : static_cast<char>(high * 16 + low);
        p += 3;
    }
    decoded.resize(static_cast<std::size_t>(out - decoded.data()));
    return decoded;
}

}  // namespace

std::string lumo_QuotedPrintableDecode(std::string_view text)
{
    return QuotedPrintableDecode(text, false);
}

// ---- Content types --------------------------------------------------------

std::string lumo_GetMIMEType(std::string_view fileName)
{
    // Built on the first call only, as a function-local static initialised once; later changes to
    // the file are not seen.
    static const mail::MimeTypeTable table("/etc/mime.types");
    return table.Lookup(fileName);
}

namespace mail {

std::string QEncodingDecode(std::string_view text)
{
    return QuotedPrintableDecode(text, true);
}

std::string Base64Encode(std::string_view bytes)
{
    platform::StringSink sink;
    {
        TBase64EncodingStream stream(sink);
        stream.Write(bytes);
        stream.Finish();
    }
    return sink.Take();
}

std::string Base64Decode(std::string_view text)
{
    platform::StringSink sink;
    // A trailing incomplete group is dropped, since the stream keeps it only for a next write.
    TBase64DecodingStream stream(sink);
    stream.Write(text);
    return sink.Take();
}

MimeTypeTable::MimeTypeTable(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // Everything from "#" on is a comment.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string type, extension;
        // A blank line adds nothing, and neither does a type without extensions.
        if (!(words >> type))
            continue;
        // try_emplace keeps the first type seen for an extension, so an earlier line wins over a
        // later one and file entries win over the built-in table; extensions are lower-cased to
        // match the lookup key, types stored as written.
        while (words >> extension)
            types_.try_emplace(LowerCase(extension), type);
    }
    for (const auto& [extension, type] : kBuiltInTypes)
        types_.try_emplace(extension, type);
}

std::string MimeTypeTable::Lookup(std::string_view fileName) const
{
    // Example: "Photo.JPG" gives "jpg", found as "image/jpeg" unless the system file maps it
    // otherwise; an empty extension is never looked up.
    const std::string extension = ExtensionOf(fileName);
    if (!extension.empty()) {
        const auto found = types_.find(extension);
        if (found != types_.end())
            return found->second;
    }
    return "application/octet-stream";
}

}  // namespace mail
