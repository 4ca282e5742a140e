#include "selvaro/XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace selvaro {

namespace {

// tinyxml takes "<" followed by a letter, "_" or any byte from 128 on as the
// start of an element.
bool StartsElement(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' || byte >= 0x80;
}

bool ReadRegularFile(const std::string& path, std::string& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return ok;
}

}  // namespace

bool XmlNestingWithin(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t at = 0;
    const auto skipPast = [&](std::string_view end) {
        const std::size_t found = text.find(end, at);
        at = found == std::string_view::npos ? text.size() : found + end.size();
    };
    while (at < text.size()) {
        if (text[at] != '<') {
            ++at;
            continue;
        }
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            at += 4;
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at += 9;
            skipPast("]]>");
        } else if (rest.starts_with("</")) {
            if (depth > 0)
                --depth;
            skipPast(">");
        } else if (rest.size() < 2 || !StartsElement(rest[1])) {
            // Declarations, processing instructions and what tinyxml keeps as
            // unknown nodes end at the next ">".
            ++at;
            skipPast(">");
        } else {
            // A start tag ends at the first ">" outside quotes; "/>" ends an
            // empty element, which adds no level.
            char quote = 0;
            bool closed = false;
            for (++at; at < text.size() && !closed; ++at) {
                const char c = text[at];
                if (quote != 0) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else {
                    closed = c == '>';
                }
            }
            if (!(closed && text[at - 2] == '/') && ++depth > limit)
                return false;
        }
    }
    return true;
}

bool LoadXmlFile(TiXmlDocument& document, const std::string& path)
{
    std::string bytes;
    if (!ReadRegularFile(path, bytes) || bytes.empty() || !XmlNestingWithin(bytes, kMaxXmlNesting))
        return false;
    // Loaded through a stream, as from the file itself, so that tinyxml makes
    // the line ends LF as it does for a file.
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, Closer> file(fmemopen(bytes.data(), bytes.size(), "rb"));
    return file && document.LoadFile(file.get(), TIXML_ENCODING_LEGACY);
}

}  // namespace selvaro
