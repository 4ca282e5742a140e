#pragma once

#include <optional>
#include <string>
#include <string_view>

// The machine-wide registry of this platform: a key is a folder below the
// registry root (its path with "/" between keys), a string value is a file in
// that folder, named by the value's name, holding the value's bytes and its
// terminating NUL.
namespace selvaro {

// The key's folder, or nothing when a part of the key path could leave the
// root ("." or ".." or a "/" inside one key's name). Empty parts, such as the
// one after a trailing "\", are skipped.
std::optional<std::string> RegistryKeyFolder(const std::string& root, std::string_view keyPath);

// Whether a value name can be a file of its own in a key's folder.
bool IsRegistryValueName(std::string_view name);

}  // namespace selvaro
