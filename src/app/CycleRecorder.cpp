#include "app/CycleRecorder.h"

#include <algorithm>

namespace app {

int CycleOutcome::FailedServers() const
{
    return static_cast<int>(
        std::count_if(Servers.begin(), Servers.end(), [](const Server& server) { return !server.Error.empty(); }));
}

void CycleRecorder::Begin(const std::vector<stServer>& servers)
{
    servers_.clear();
    for (const stServer& server : servers)
        servers_.push_back({server.Server, {}});
    current_ = 0;
}

void CycleRecorder::ServerFinished()
{
    ++current_;
}

CycleOutcome CycleRecorder::End(const LocalTime& end) const
{
    return {end, servers_};
}

void CycleRecorder::SetStatusText(const std::string& text)
{
    // A worker may report after the last server (it gave up the cycle): the
    // error then belongs to the last one.
    if (!servers_.empty())
        servers_[std::min(current_, servers_.size() - 1)].Error = text;
    view_.SetStatusText(text);
}

}  // namespace app
