/*
 * Appends each log entry to the file by opening, writing and closing it under the lock. When a
 * write fails, the entry goes to the fallback stream with the reason.
 */
#include "app/LogWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app {

LogWriter::LogWriter(std::string fileName, const Clock& clock, std::ostream& fallback)
    : fileName_(std::move(fileName)), clock_(clock), fallback_(fallback)
{
}

std::string LogWriter::Stamp(const LocalTime& time)
{
    char text[64];
    // snprintf never writes past the buffer, so an out-of-range field is cut off instead of
    // overrunning it.
    std::snprintf(text, sizeof text, "[%04d.%02d.%02d - %02d.%02d.%02d]   ", time.Year, time.Month, time.Day, time.Hour,
                  time.Minute, time.Second);
    return text;
}

void LogWriter::Write(const std::string& message)
{
    std::lock_guard guard(lock_);
    ++entries_;
    const std::string line = Stamp(clock_.Now()) + message + "\r\n";
    // errno is cleared first so that a failure which sets no error is reported as EIO, not as an
    // error left over from an earlier call.
    errno = 0;
    std::FILE* file = std::fopen(fileName_.c_str(), "ab");
    bool written = file != nullptr && std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // A full disk shows only when the buffer is written out, at the close.
    if (file != nullptr && std::fclose(file) != 0)
        written = false;
    if (!written)
        fallback_ << fileName_ << ": cannot write the log (" << std::strerror(errno != 0 ? errno : EIO)
                  << "): " << line.substr(0, line.size() - 2) << std::endl;
}

}  // namespace app
