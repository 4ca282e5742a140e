/*
 * Holds the library's shared state. At construction it reads the registry root and unit folders
 * from the environment, and marks itself Broken when those folders cannot be examined. It then
 * looks for the server's unit and settles the storage choice. ScanServer may be called again
 * later; DecideStorage acts only while StorageMode is 0, 1 or 2, and then sets it to 3.
 */
#include "selvaro/SrvConfig.h"

#include <cstdlib>

#include "selvaro/ServiceUnits.h"
#include "selvaro/Text.h"

using namespace selvaro;

namespace {

std::string RegistryRootFromEnvironment()
{
    const char* root = std::getenv("SELVARO_REGISTRY_ROOT");
    // An empty variable counts as unset and gives the default.
    return root != nullptr && *root != '\0' ? root : "/etc/selvaro/registry";
}

}  // namespace

SrvConfig::SrvConfig() : RegistryRoot(RegistryRootFromEnvironment()), UnitFolders(UnitFoldersFromEnvironment())
{
    CheckSystemFamily();
    Broken = !CanExamineUnitFolders(UnitFolders);
    ScanServer();
    // When ScanServer found a server, this is already settled; otherwise ServerType is 0, and mode
    // 0 picks XML.
    DecideStorage();
}

void SrvConfig::CheckSystemFamily()
{
    // Linux has no counterpart of Windows 9x; the flag is never set.
}

int SrvConfig::ScanServer()
{
    if (Broken)
        return kBroken;
    ServerType = 0;
    ServerPath.clear();
    if (CanExamineUnitFolders(UnitFolders)) {
        // A qvdbsrv unit that exists settles the search, even when it cannot be read.
        const UnitProgram database = FindUnitProgram(UnitFolders, "qvdbsrv.service");
        if (database.exists) {
            if (!database.program.empty()) {
                ServerPath = database.program;
                ServerType = 2;
            }
        } else if (const UnitProgram server = FindUnitProgram(UnitFolders, "qorvsrv.service");
                   !server.program.empty()) {
            ServerPath = server.program;
            ServerType = 1;
        }
        CutAtLastSlash(ServerPath);
    }
    if (ServerPath.empty())
        return kNotFound;
    DecideStorage();
    return kOk;
}

void SrvConfig::DecideStorage()
{
    switch (StorageMode) {
    case 1:
        UseXml = true;
        break;
    case 2:
        UseXml = false;
        break;
    case 0:
        UseXml = ServerType != 1;
        break;
    default:
        break;
    }
    StorageMode = 3;
}
