/*
 * Turns a backslash-separated key path into a folder below the root, one component per non-empty
 * key, and rejects any name that is empty, "." or "..", or that holds "/" or NUL.
 */
#include "selvaro/Registry.h"

namespace selvaro {

std::optional<std::string> RegistryKeyFolder(const std::string& root, std::string_view keyPath)
{
    std::string folder = root;
    while (!keyPath.empty()) {
        const auto separator = keyPath.find('\\');
        const std::string_view key = keyPath.substr(0, separator);
        // With root "/r", "SOFTWARE\\QORVSRV\\" gives "/r/SOFTWARE/QORVSRV".
        keyPath = separator == std::string_view::npos ? std::string_view{} : keyPath.substr(separator + 1);
        if (key.empty())
            continue;
        if (!IsRegistryValueName(key))
            return std::nullopt;
        folder += '/';
        folder += key;
    }
    return folder;
}

bool IsRegistryValueName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace selvaro
