#pragma once

#include "app/Clock.h"

#include <atomic>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <string>

namespace app {

// The error log: one line per entry, "[yyyy.mm.dd - hh.mm.ss]   " + message +
// CR LF, appended under one lock so that entries written by several threads
// at once stay whole. The file is opened for each entry; an entry that cannot
// be written (no such folder, a full disk) goes to the fallback stream
// (standard error) with the reason, so that it is not lost without a word.
class LogWriter {
public:
    LogWriter(std::string fileName, const Clock& clock, std::ostream& fallback = std::cerr);

    void Write(const std::string& message);
    // Entries written or attempted so far, including dropped ones.
    std::size_t Entries() const { return entries_.load(); }

    static std::string Stamp(const LocalTime& time);

private:
    const std::string fileName_;
    const Clock& clock_;
    std::ostream& fallback_;
    std::mutex lock_;
    std::atomic<std::size_t> entries_{0};
};

}  // namespace app
