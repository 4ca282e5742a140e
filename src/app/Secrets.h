#pragma once

#include "app/Config.h"

#include <cstddef>
#include <string>

namespace app {

// The systemd credential that holds server number s's password:
// "$CREDENTIALS_DIRECTORY/ServerN.Password". Empty when no credentials folder
// is passed (the variable is unset or empty).
std::string CredentialFile(std::size_t serverNumber);

// Where a server's password comes from, in order of precedence: its
// credential, when the file exists; PasswordCommand; PasswordFile; the
// Password key of the settings file.
enum class PasswordSource { Credential, Command, File, Settings };
PasswordSource SourceOf(const stServer& server, std::size_t serverNumber);

// Fills Password of server number s from its source (nothing to do for the
// settings file). A file or a command gives its first line, without the line
// end; a password file is read relative to the working folder. Throws
// platform::Error with the reason when the source cannot give a password or
// gives an empty one.
void ResolvePassword(stServer& server, std::size_t serverNumber);

// ResolvePassword for every server, numbered from 1.
void ResolvePasswords(stSystem& system);

}  // namespace app
