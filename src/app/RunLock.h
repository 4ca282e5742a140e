#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace app {

// Keeps one agent per working folder: an advisory lock (flock) on the file
// "Vendalorn.lock" in the folder, held while the object lives. The system
// drops the lock when the process ends, however it ends, so a crash leaves no
// stale lock; the file itself stays and is harmless. The holder writes its
// process number into the file.
class RunLock {
public:
    static constexpr const char* kFileName = "Vendalorn.lock";

    // Tries to take the lock; Held() tells whether it did. Throws
    // platform::Error when the lock file cannot be opened or created.
    explicit RunLock(const std::string& folder);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    bool Held() const { return held_; }

    // The process that holds the lock of folder (its number as the holder
    // wrote it into the file; 0 when it cannot be read), or nothing when no
    // agent runs there.
    static std::optional<pid_t> Holder(const std::string& folder);

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace app
