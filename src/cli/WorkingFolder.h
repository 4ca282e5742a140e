#pragma once

#include <string>

namespace cli {

// Enters an agent's folder (-C DIR) for one command and goes back to where it
// was, so that an in-process caller keeps its own folder. An empty name stays
// in the current folder. Throws std::runtime_error when the folder cannot be
// entered.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    void Restore();

    int previous_ = -1;
};

}  // namespace cli
