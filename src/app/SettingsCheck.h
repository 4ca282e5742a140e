#pragma once

#include "app/Config.h"

#include <cstddef>
#include <string>
#include <vector>

namespace app {

// One problem of a settings file, where it stands.
struct SettingsProblem {
    std::string section;   // as the load names it ("Server1"); empty for the file as a whole
    std::string key;       // empty for a whole section
    std::size_t line = 0;  // in the deciphered text, from 1; 0 where nothing stands (a missing key)
    std::string message;

    bool operator==(const SettingsProblem&) const = default;
};

struct SettingsCheckResult {
    bool readable = false;  // false: the file cannot be read or does not decipher (problems says why)
    stSystem system;        // what the agent would load, every password resolved where possible
    std::vector<SettingsProblem> problems;
};

// Checks the settings file as the agent would load it and finds every
// problem at once: missing keys and sections, unknown keys (with the nearest
// known name) and sections the load never reads, words the load reads
// leniently (booleans other than True/False, unknown enumeration words, text
// that is not a number, ports outside 1-65535), inbox, outbox and target
// folders that are missing or cannot be read or written, passwords that
// cannot be had or would travel unencrypted, and a file that names no server.
// Folders are taken relative to the working folder, as the agent takes them.
SettingsCheckResult CheckSettings(const std::string& fileName = kSettingsFileName);

// Why the agent must not start on the file: it does not decipher, or it names
// no server. Empty when it may start; the text is Hungarian and names the file.
std::string StartRefusal(const std::string& fileName, const stSystem& loaded);

}  // namespace app
