#pragma once

#include "app/Config.h"
#include "textcoders/IniCoder.h"

#include "TempDir.h"

#include <string>

namespace apptest {

// Writes an enciphered Vendalorn.ini into dir: section ConnStart with the
// given lines (CR LF separated) and `servers` servers at host (by default
// mail1.example, mail2.example, ...) on the given port for both protocols;
// extra is appended at the end (a repeated section header adds keys to it).
inline void WriteTestSettings(const testsupport::TempDir& dir, int servers,
                              const std::string& connStart = "AutoConn=False\r\n", int port = 110,
                              const std::string& host = "", const std::string& extra = "")
{
    std::string text = "[ConnStart]\r\n" + connStart + "[System]\r\nServerCount=" + std::to_string(servers) + "\r\n";
    for (int s = 1; s <= servers; ++s)
        text +=
            "[Server" + std::to_string(s) +
            "]\r\nServer=" + (host.empty() ? "mail" + std::to_string(s) + ".example" : host) +
            "\r\nLogin=u\r\nPassword=p\r\nSenderAddr=u@example\r\nForeignDirRoot=\r\nPOP3Port=" + std::to_string(port) +
            "\r\nSMTPPort=" + std::to_string(port) + "\r\n";
    text += extra;
    IniCoder coder(app::kSettingsKey);
    dir.Write("Vendalorn.ini", coder.Encode(text) + '\0');
}

}  // namespace apptest
