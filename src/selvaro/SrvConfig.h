#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The library's state: built when the library is loaded into a process and
// released when it is unloaded. The exports share it without a lock.
class SrvConfig {
public:
    SrvConfig();

    // Finds the server's folder and kind: 0 found, 2 not found, 10 while Broken.
    int ScanServer();
    // Decides once where the parameters live (StorageMode becomes 3).
    void DecideStorage();
    // Sets IsWin9xFlag for a system outside the NT family; this one never is.
    void CheckSystemFamily();

    bool IsWin9xFlag = false;
    // The unit folders cannot be examined at all; the guarded exports answer 10.
    bool Broken = false;
    bool UseXml = false;
    // 0 decide by the server type, 1 XML requested, 2 registry requested, 3 decided.
    std::int32_t StorageMode = 0;
    // 0 no server known, 1 qorvsrv, 2 qvdbsrv.
    std::int32_t ServerType = 0;
    std::string ServerPath;

    // Where the registry and the service units of this machine are, read from
    // the environment at load.
    std::string RegistryRoot;
    std::vector<std::string> UnitFolders;
};

namespace selvaro {
// The result codes the exports answer.
constexpr int kOk = 0;
constexpr int kNotFound = 2;
constexpr int kReadFailed = 5;
constexpr int kWriteFailed = 6;
constexpr int kBroken = 10;
}  // namespace selvaro
