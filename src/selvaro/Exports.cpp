// The sixteen functions a host program calls; nothing else leaves the library.
#pragma GCC visibility push(default)
#include "selvaro/selvaro.h"
#pragma GCC visibility pop

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "selvaro/ErrorMessages.h"
#include "selvaro/RegParamStore.h"
#include "selvaro/SrvConfig.h"
#include "selvaro/StoreResult.h"
#include "selvaro/Text.h"
#include "selvaro/XmlParamStore.h"

using namespace selvaro;

namespace {

// The one shared state behind every exported function: the server's path and type, the Broken
// flag, the XML-or-registry choice and its StorageMode. A call sees whatever the calls before it
// left here.
SrvConfig srvConfig;

// The trailing backslash gives an empty last key part, which RegistryKeyFolder skips; for services
// the lower-cased service name is appended, so "Main" becomes key "SOFTWARE\\QVDBSERVICES\\main".
constexpr const char* kServerKey = "SOFTWARE\\QORVSRV\\";
constexpr const char* kServicesKey = "SOFTWARE\\QVDBSERVICES\\";

// With an empty ServerPath this would be just "/", which is why ParamPrecondition refuses XML
// parameter calls before a path is known.
std::string ServerFolder()
{
    return srvConfig.ServerPath + "/";
}

// Answers the code that stops a parameter operation before it reaches a store, or kOk.
int ParamPrecondition()
{
    // Broken is checked first, so a broken configuration answers kBroken even when the path is
    // also missing.
    if (srvConfig.Broken)
        return kBroken;
    if (srvConfig.UseXml && srvConfig.ServerPath.empty())
        return kNotFound;
    return kOk;
}

// A parameter read: the value goes into the buffer on success, an empty
// string otherwise. readStore gets the lower-cased name.
template <typename ReadStore>
int ReadParam(const char* name, char* buffer, ReadStore readStore)
{
    // A null buffer cannot even be cleared, so it fails before the precondition is looked at.
    if (buffer == nullptr)
        return kReadFailed;
    // Cleared before any early return, so a caller never finds earlier text left over, even when
    // the answer is kBroken or kNotFound.
    buffer[0] = '\0';
    if (const int stop = ParamPrecondition(); stop != kOk)
        return stop;
    if (name == nullptr)
        return kReadFailed;
    try {
        std::string value;
        // Every store answer other than kStoreOk, kStoreMissing included, becomes kReadFailed, so
        // the caller cannot tell a missing value from a failing store.
        if (readStore(ToLowerAscii(name), value) != kStoreOk)
            return kReadFailed;
        return CopyToBuffer(value, buffer) ? kOk : kReadFailed;
    } catch (...) {
        // A throw anywhere in the try, from lowering the name, the store or the copy, still leaves
        // an empty string behind.
        buffer[0] = '\0';
        return kReadFailed;
    }
}

// Same order of checks as ReadParam but with no buffer; the store gets only the lowered name,
// while the value is captured by the caller's lambda and keeps its case.
template <typename WriteStore>
int WriteParam(const char* name, const char* value, WriteStore writeStore)
{
    if (const int stop = ParamPrecondition(); stop != kOk)
        return stop;
    if (name == nullptr || value == nullptr)
        return kWriteFailed;
    try {
        return writeStore(ToLowerAscii(name)) == kStoreOk ? kOk : kWriteFailed;
    } catch (...) {
        return kWriteFailed;
    }
}

// In XML mode a service's parameters can only be written once the service is listed in
// "databases", so the service is added first when it is missing, and an error from AddService is
// passed on unchanged.
int XmlWriteServiceParam(const std::string& service, const std::string& name, const char* value)
{
    XmlParamStore services(ServerFolder(), "databases");
    XmlParamStore serviceParams(ServerFolder(), "databases/" + service);
    std::vector<std::string> names;
    // A listing that fails answers kStoreMissing rather than the store's own code.
    if (services.ListServices(names) != kStoreOk)
        return kStoreMissing;
    if (std::find(names.begin(), names.end(), service) == names.end()) {
        if (const int added = services.AddService(service); added != kStoreOk)
            return added;
    }
    // Loads the file only now, so it finds the element just added.
    return serviceParams.Write(name, value);
}

}  // namespace

int ReadSrvParam(const char* name, char* buffer)
{
    // The store is chosen anew on each call from UseXml, so a Force* call between two reads
    // switches where the next read looks.
    return ReadParam(name, buffer, [](const std::string& lowerName, std::string& value) {
        if (srvConfig.UseXml)
            return XmlParamStore(ServerFolder(), "qorvsrv").Read(lowerName, value);
        return RegParamStore(srvConfig.RegistryRoot, kServerKey).Read(lowerName, value);
    });
}

int WriteSrvParam(const char* name, const char* value)
{
    return WriteParam(name, value, [value](const std::string& lowerName) {
        if (srvConfig.UseXml)
            return XmlParamStore(ServerFolder(), "qorvsrv").Write(lowerName, value);
        return RegParamStore(srvConfig.RegistryRoot, kServerKey).Write(lowerName, value);
    });
}

int ReadServiceParam(const char* service, const char* name, char* buffer)
{
    return ReadParam(name, buffer, [service](const std::string& lowerName, std::string& value) {
        // A null service answers kStoreMissing, which ReadParam turns into kReadFailed and
        // WriteParam into kWriteFailed.
        if (service == nullptr)
            return kStoreMissing;
        const std::string lowerService = ToLowerAscii(service);
        if (srvConfig.UseXml) {
            return XmlParamStore(ServerFolder(), "databases/" + lowerService).Read(lowerName, value);
        }
        return RegParamStore(srvConfig.RegistryRoot, kServicesKey + lowerService).Read(lowerName, value);
    });
}

int WriteServiceParam(const char* service, const char* name, const char* value)
{
    return WriteParam(name, value, [service, value](const std::string& lowerName) {
        if (service == nullptr)
            return kStoreMissing;
        const std::string lowerService = ToLowerAscii(service);
        if (srvConfig.UseXml)
            return XmlWriteServiceParam(lowerService, lowerName, value);
        return RegParamStore(srvConfig.RegistryRoot, kServicesKey + lowerService).Write(lowerName, value);
    });
}

int ScanServer(void)
{
    try {
        return srvConfig.ScanServer();
    } catch (...) {
        // Out of memory half-way: nothing is known.
        srvConfig.ServerType = 0;
        srvConfig.ServerPath.clear();
        return kNotFound;
    }
}

int GetServerType(void)
{
    // Broken hides whatever type the last scan found.
    return srvConfig.Broken ? kBroken : srvConfig.ServerType;
}

int GetServerPath(char* buffer)
{
    // With no buffer only the status is answered, and nothing is written.
    if (buffer == nullptr)
        return srvConfig.Broken ? kBroken : kOk;
    if (srvConfig.Broken) {
        buffer[0] = '\0';
        return kBroken;
    }
    // CopyToBuffer's result is ignored here; the call answers kOk whatever it reports.
    CopyToBuffer(srvConfig.ServerPath, buffer);
    return kOk;
}

int SetServerPath(const char* folder)
{
    if (srvConfig.Broken)
        return kBroken;
    try {
        // A null folder stores an empty path, which makes later XML parameter calls answer
        // kNotFound.
        srvConfig.ServerPath = folder != nullptr ? folder : "";
        return kOk;
    } catch (...) {
        srvConfig.ServerPath.clear();
        return kBroken;
    }
}

// Cuts at most two "/" from the end: "/opt/qorv/bin/" becomes "/opt/qorv/bin", then "/opt/qorv";
// without the trailing slash, "/opt/qorv/bin" becomes "/opt/qorv", then "/opt".
int RemoveLastDir(char* buffer)
{
    if (buffer == nullptr)
        return kOk;
    // The length is bounded so an unterminated buffer is not read past kBufferSize; such a buffer
    // is left untouched.
    const std::size_t length = strnlen(buffer, kBufferSize);
    if (length == kBufferSize)
        return kOk;
    for (int step = 0; step < 2; ++step) {
        if (char* slash = std::strrchr(buffer, '/'); slash != nullptr)
            *slash = '\0';
    }
    return kOk;
}

int IsXMLConfig(void)
{
    // DecideStorage runs on every call, so the answer follows the StorageMode of the moment.
    srvConfig.DecideStorage();
    return srvConfig.UseXml ? 1 : 0;
}

int ForceXML(void)
{
    // The CLI's usage text pairs 1 with qorvsrv.xml, 2 with the registry and 0 with letting the
    // server type decide; the choice takes effect at once.
    srvConfig.StorageMode = 1;
    srvConfig.DecideStorage();
    return kOk;
}

int ForceReg(void)
{
    srvConfig.StorageMode = 2;
    srvConfig.DecideStorage();
    return kOk;
}

int ForceScan(void)
{
    srvConfig.StorageMode = 0;
    srvConfig.DecideStorage();
    return kOk;
}

int IsWin9x(void)
{
    return srvConfig.IsWin9xFlag ? 1 : 0;
}

int ScanWin9x(void)
{
    // IsWin9x only reads the flag; it changes only when this call runs.
    srvConfig.CheckSystemFamily();
    return kOk;
}

int GetErrorMsg(int code, char* buffer)
{
    // Always kOk; a null buffer is ignored.
    if (buffer != nullptr)
        CopyToBuffer(ErrorMessage(code), buffer);
    return kOk;
}
