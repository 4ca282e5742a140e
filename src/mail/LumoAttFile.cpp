/*
 * Saves, decodes and encodes the attachments of a message, and keeps them as an ordered list.
 * Received attachments get Body from EncodedLines through the message-text decoders. Outgoing ones
 * are read whole from FilePath and passed through the Base64 encoder into a LineSink, which splits
 * the output into EncodedLines. TAttachedFiles fills FileName, FilePath and MimeType when an item
 * is added, and checks the index on each indexed access.
 */
#include "mail/LumoAttFile.h"

#include "mail/LumoMIME.h"
#include "mail/LumoMsgText.h"
#include "platform/ByteSink.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so it must run before any other call that may change it; ReadWholeFile keeps the
// reason before close() for that reason.
std::string SystemText()
{
    return std::strerror(errno);
}

// Collects encoder output as lines: the encoder ends every full line with CR LF.
class LineSink final : public platform::ByteSink {
public:
    explicit LineSink(std::vector<std::string>& lines) : lines_(lines) {}

    // Carriage returns are dropped and each line feed ends a line, so "ab\r\ncd" gives "ab" and
    // leaves "cd" waiting for the next write or for Finish.
    void Write(std::string_view bytes) override
    {
        for (char c : bytes) {
            if (c == '\n') {
                lines_.push_back(std::move(current_));
                current_.clear();
            } else if (c != '\r') {
                current_.push_back(c);
            }
        }
    }
    // Must run after the encoder's last output, since a final line without a line end is stored
    // only here; clearing after the move makes a second call add nothing.
    void Finish()
    {
        if (!current_.empty())
            lines_.push_back(std::move(current_));
        current_.clear();
    }

private:
    std::vector<std::string>& lines_;
    std::string current_;
};

std::string ReadWholeFile(const std::string& path)
{
    // Without blocking: a FIFO would hold the caller in open() for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw platform::StreamError("Cannot open file \"" + path + "\". " + SystemText());
    std::string bytes;
    struct stat info {};
    // When fstat itself fails the file is still read; info stays zeroed, so the reserve below asks
    // for nothing.
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw platform::StreamError("Cannot read \"" + path + "\": it is not a file.");
    }
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const std::string reason = SystemText();
            ::close(fd);
            throw platform::StreamError("Cannot read file \"" + path + "\". " + reason);
        }
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

[[noreturn]] void IndexError(int index)
{
    throw platform::Error("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

void TAttachedFile::SaveToFile(const std::string& fileName) const
{
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file)
        throw platform::StreamError("Cannot create file \"" + fileName + "\". " + SystemText());
    file.write(Body.data(), static_cast<std::streamsize>(Body.size()));
    file.close();
    if (!file)
        throw platform::StreamError("Cannot write file \"" + fileName + "\". " + SystemText());
}

void TAttachedFile::SaveToStream(std::ostream& stream) const
{
    stream.write(Body.data(), static_cast<std::streamsize>(Body.size()));
    if (!stream)
        throw platform::StreamError("Cannot write the attachment \"" + FileName + "\" to the stream.");
}

void TAttachedFile::Base64Decode()
{
    Body = mail::msgtext::DecodeBase64Lines(mail::msgtext::ViewsOf(EncodedLines));
}

void TAttachedFile::UUDecode()
{
    Body = mail::msgtext::DecodeUULines(mail::msgtext::ViewsOf(EncodedLines));
}

void TAttachedFile::Base64Encode()
{
    std::string bytes = ReadWholeFile(FilePath);

    std::vector<std::string> lines;
    // 57 input bytes make one 76-character Base64 line (57 × 4 / 3 = 76), so a 1000-byte file
    // reserves 1000 / 57 + 1 = 18 lines.
    lines.reserve(bytes.size() / 57 + 1);
    LineSink sink(lines);
    TBase64EncodingStream encoder(sink);
    encoder.Write(bytes);
    encoder.Finish();
    sink.Finish();

    // Both fields change only after reading and encoding are done, so an unreadable file leaves
    // them as they were.
    EncodedLines = std::move(lines);
    Body = std::move(bytes);
}

TAttachedFile& TAttachedFiles::Add(const std::string& path)
{
    TAttachedFile& file = items_.emplace_back();
    // Only "/" separates folders here: "/tmp/a.pdf" gives "a.pdf", "a.pdf" stays whole and "dir/"
    // gives an empty name.
    const std::size_t slash = path.rfind('/');
    file.FileName = slash == std::string::npos ? path : path.substr(slash + 1);
    file.FilePath = path;
    file.MimeType = lumo_GetMIMEType(path);
    return file;
}

TAttachedFile& TAttachedFiles::Items(int index)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return items_[static_cast<std::size_t>(index)];
}

const TAttachedFile& TAttachedFiles::Items(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return items_[static_cast<std::size_t>(index)];
}

void TAttachedFiles::SetItem(int index, const TAttachedFile& file)
{
    // Goes through the checked Items, so an out-of-range index raises before anything is copied.
    Items(index) = file;
}
