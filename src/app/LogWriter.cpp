#include "app/LogWriter.h"

#include <cstdio>

namespace app {

LogWriter::LogWriter(std::string fileName, const Clock& clock)
    : fileName_(std::move(fileName)), clock_(clock)
{
}

std::string LogWriter::Stamp(const LocalTime& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "[%04d.%02d.%02d - %02d.%02d.%02d]   ", time.Year, time.Month,
                  time.Day, time.Hour, time.Minute, time.Second);
    return text;
}

void LogWriter::Write(const std::string& message)
{
    std::lock_guard guard(lock_);
    ++entries_;
    std::FILE* file = std::fopen(fileName_.c_str(), "ab");
    if (!file)
        return;
    const std::string line = Stamp(clock_.Now()) + message + "\r\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

}  // namespace app
