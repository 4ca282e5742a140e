/*
 * Picks where each server's password comes from and reads it into the server record. The order is
 * a credential file in the credentials folder, then the first output line of a command, then a
 * password file; otherwise the value from the settings stays. A source that fails or gives an
 * empty password throws platform::Error, prefixed with the server's section name.
 */
#include "app/Secrets.h"

#include "platform/PlatformError.h"
#include "platform/ProcessOutput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace app {

namespace {

// The first line of a file, without its line end.
std::string FirstLine(const std::string& fileName, const std::string& what)
{
    std::ifstream in(fileName, std::ios::binary);
    std::string line;
    // A file that cannot be opened, or a read error, throws. An empty file only sets eof and fail,
    // so it gives an empty line, which ResolvePassword then refuses.
    if (!in || (!std::getline(in, line) && in.bad()))
        throw platform::Error(what + " nem olvasható: " + fileName + " (" + std::strerror(errno ? errno : EIO) + ")");
    // A file with CR LF line ends would otherwise keep the CR as the password's last character.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool IsFile(const std::string& name)
{
    struct stat info {};
    // CredentialFile gives an empty name when there is no credentials folder; an empty name is
    // never a file, so the credential source is skipped.
    return !name.empty() && ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string CredentialFile(std::size_t serverNumber)
{
    const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
    if (folder == nullptr || *folder == '\0')
        return {};
    return std::string(folder) + "/Server" + std::to_string(serverNumber) + ".Password";
}

PasswordSource SourceOf(const stServer& server, std::size_t serverNumber)
{
    if (IsFile(CredentialFile(serverNumber)))
        return PasswordSource::Credential;
    if (!server.PasswordCommand.empty())
        return PasswordSource::Command;
    if (!server.PasswordFile.empty())
        return PasswordSource::File;
    return PasswordSource::Settings;
}

void ResolvePassword(stServer& server, std::size_t serverNumber)
{
    const std::string section = "Server" + std::to_string(serverNumber) + ": ";
    std::string password;
    switch (SourceOf(server, serverNumber)) {
    case PasswordSource::Settings:
        return;
    case PasswordSource::Credential:
        password = FirstLine(CredentialFile(serverNumber), section + "a jelszó hitelesítő adata");
        break;
    case PasswordSource::File:
        password = FirstLine(server.PasswordFile, section + "a jelszófájl (PasswordFile)");
        break;
    case PasswordSource::Command:
        try {
            password = platform::FirstOutputLine(platform::SplitCommandLine(server.PasswordCommand));
        } catch (const platform::Error& e) {
            throw platform::Error(section + "a jelszóparancs (PasswordCommand) nem adott jelszót: " + e.Message());
        }
        break;
    }
    // This check runs after every source, so a blank first line of a file and an empty command
    // output both fail here with the same message.
    if (password.empty())
        throw platform::Error(section + "a jelszó forrása üres jelszót adott.");
    server.Password = std::move(password);
}

void ResolvePasswords(stSystem& system)
{
    // Numbers start at 1 to match the ServerN section names used in the messages and in the
    // credential file names.
    for (std::size_t s = 0; s < system.Servers.size(); ++s)
        ResolvePassword(system.Servers[s], s + 1);
}

}  // namespace app
