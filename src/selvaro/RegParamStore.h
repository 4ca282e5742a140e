#pragma once

#include <string>
#include <string_view>

// Parameters kept as string values of one registry key.
class RegParamStore {
public:
    // keyPath is below the machine's registry root, keys separated by "\".
    RegParamStore(std::string registryRoot, std::string keyPath);

    // The value's text up to its first NUL, or kStoreRegistryFailure (key or
    // value missing, value longer than the 10,000-byte read buffer) or
    // kStoreMissing (a value with no data at all).
    int Read(std::string_view name, std::string& value) const;
    // Stores value and its NUL, creating the key and the keys above it.
    int Write(std::string_view name, std::string_view value) const;

private:
    std::string registryRoot_;
    std::string keyPath_;
};
