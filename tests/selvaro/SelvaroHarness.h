#pragma once

// Loads libselvaro.so as a host program does (dlopen, symbols by name) inside
// a private folder holding the test's registry, unit folder and server folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "selvaro/selvaro.h"

namespace selvarotest {

// The sixteen exports, looked up by name.
class SelvaroLibrary {
public:
    SelvaroLibrary() : handle_(dlopen(SELVARO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(dlerror());
        Bind(ReadSrvParam, "ReadSrvParam");
        Bind(WriteSrvParam, "WriteSrvParam");
        Bind(ReadServiceParam, "ReadServiceParam");
        Bind(WriteServiceParam, "WriteServiceParam");
        Bind(ScanServer, "ScanServer");
        Bind(GetServerType, "GetServerType");
        Bind(GetServerPath, "GetServerPath");
        Bind(SetServerPath, "SetServerPath");
        Bind(RemoveLastDir, "RemoveLastDir");
        Bind(IsXMLConfig, "IsXMLConfig");
        Bind(ForceXML, "ForceXML");
        Bind(ForceReg, "ForceReg");
        Bind(ForceScan, "ForceScan");
        Bind(IsWin9x, "IsWin9x");
        Bind(ScanWin9x, "ScanWin9x");
        Bind(GetErrorMsg, "GetErrorMsg");
    }

    // Unloads the library and checks that it is really gone, so the next load
    // builds its state afresh.
    ~SelvaroLibrary()
    {
        dlclose(handle_);
        void* still = dlopen(SELVARO_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "libselvaro.so stayed loaded after dlclose";
        if (still != nullptr)
            dlclose(still);
    }
    SelvaroLibrary(const SelvaroLibrary&) = delete;
    SelvaroLibrary& operator=(const SelvaroLibrary&) = delete;

    decltype(&::ReadSrvParam) ReadSrvParam = nullptr;
    decltype(&::WriteSrvParam) WriteSrvParam = nullptr;
    decltype(&::ReadServiceParam) ReadServiceParam = nullptr;
    decltype(&::WriteServiceParam) WriteServiceParam = nullptr;
    decltype(&::ScanServer) ScanServer = nullptr;
    decltype(&::GetServerType) GetServerType = nullptr;
    decltype(&::GetServerPath) GetServerPath = nullptr;
    decltype(&::SetServerPath) SetServerPath = nullptr;
    decltype(&::RemoveLastDir) RemoveLastDir = nullptr;
    decltype(&::IsXMLConfig) IsXMLConfig = nullptr;
    decltype(&::ForceXML) ForceXML = nullptr;
    decltype(&::ForceReg) ForceReg = nullptr;
    decltype(&::ForceScan) ForceScan = nullptr;
    decltype(&::IsWin9x) IsWin9x = nullptr;
    decltype(&::ScanWin9x) ScanWin9x = nullptr;
    decltype(&::GetErrorMsg) GetErrorMsg = nullptr;

    // Each read goes into a buffer of exactly the promised size, pre-filled so
    // that a failure that leaves it untouched shows; the sanitizer build
    // catches a write past its end.
    std::pair<int, std::string> ReadSrv(const char* name) const
    {
        return WithBuffer([&](char* buffer) { return ReadSrvParam(name, buffer); });
    }
    std::pair<int, std::string> ReadService(const char* service, const char* name) const
    {
        return WithBuffer([&](char* buffer) { return ReadServiceParam(service, name, buffer); });
    }
    std::pair<int, std::string> ServerPath() const
    {
        return WithBuffer([&](char* buffer) { return GetServerPath(buffer); });
    }
    std::string ErrorText(int code) const
    {
        return WithBuffer([&](char* buffer) { return GetErrorMsg(code, buffer); }).second;
    }

private:
    template <typename Function>
    void Bind(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(dlsym(handle_, name));
        if (function == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
    }

    template <typename Call>
    static std::pair<int, std::string> WithBuffer(Call call)
    {
        auto buffer = std::make_unique<char[]>(SELVARO_BUFFER_SIZE);
        std::fill_n(buffer.get(), SELVARO_BUFFER_SIZE, 'x');
        buffer[SELVARO_BUFFER_SIZE - 1] = '\0';
        const int code = call(buffer.get());
        return {code, std::string(buffer.get())};
    }

    void* handle_;
};

// A test's own machine: registry root, unit folder and the server's folder,
// named to the library through the environment before each load.
class SelvaroTest : public testing::Test {
protected:
    SelvaroTest()
    {
        std::filesystem::create_directories(Units());
        std::filesystem::create_directories(Server());
        setenv("SELVARO_REGISTRY_ROOT", Registry().c_str(), 1);
        setenv("SELVARO_UNIT_ROOT", Units().c_str(), 1);
    }

    std::string Units() const { return (temp_ / "units").string(); }
    std::string Registry() const { return (temp_ / "registry").string(); }
    std::string Server() const { return (temp_ / "server").string(); }
    std::string XmlFile() const { return Server() + "/qorvsrv.xml"; }

    void WriteUnitText(const std::string& unit, const std::string& text) const { temp_.Write("units/" + unit, text); }
    void WriteUnit(const std::string& unit, const std::string& program) const
    {
        WriteUnitText(unit, "[Unit]\nDescription=database server\n\n[Service]\nExecStart=" + program + " --daemon\n");
    }
    // The qvdbsrv service lives in the server folder: XML storage is chosen.
    void InstallQvdbsrv() const { WriteUnit("qvdbsrv.service", Server() + "/qvdbsrv"); }
    // Only the qorvsrv server: the registry is chosen.
    void InstallQorvsrv() const { WriteUnit("qorvsrv.service", Server() + "/qorvsrv"); }

    void WriteXml(const std::string& text) const { temp_.Write("server/qorvsrv.xml", text); }
    std::string ReadXml() const { return testsupport::TempDir::Read(XmlFile()); }
    std::string RegistryValue(const std::string& key) const
    {
        return testsupport::TempDir::Read(temp_ / ("registry/" + key));
    }
    void WriteRegistryValue(const std::string& key, const std::string& bytes) const
    {
        temp_.Write("registry/" + key, bytes);
    }

    std::unique_ptr<SelvaroLibrary> Load() const { return std::make_unique<SelvaroLibrary>(); }

    testsupport::TempDir temp_;
};

// Counts how often a file is saved in a folder: each save writes a new
// temporary file named after it ("name.XXXXXX") and renames it into place.
// (inotify merges identical events, so the renames themselves cannot be counted.)
class SaveCounter {
public:
    explicit SaveCounter(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CREATE) < 0) {
            throw std::runtime_error("inotify unavailable");
        }
    }
    ~SaveCounter() { close(fd_); }
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;

    int Saves(const std::string& name)
    {
        alignas(inotify_event) char events[8192];
        for (ssize_t got; (got = read(fd_, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string(event->name).starts_with(name + "."))
                    ++saves_;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return saves_;
    }

private:
    int fd_;
    int saves_ = 0;
};

}  // namespace selvarotest
