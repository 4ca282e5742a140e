/*
 * Implements the check subcommand. It parses its arguments, checks the settings file in the chosen
 * folder and, with --connect, the servers the file names. It then prints the problems and the
 * connection plans as Hungarian text or as one JSON object, and turns them into an exit status.
 * RunCheck fixes the order: options first, then CheckSettings, then CheckConnections (only on a
 * readable file), then printing. The JSON writers build their text by concatenation, with
 * JsonString quoting every string.
 */
#include "app/Json.h"
#include "app/SettingsCheck.h"
#include "cli/Command.h"
#include "cli/ConnectCheck.h"
#include "cli/WorkingFolder.h"

#include <optional>
#include <ostream>
#include <stdexcept>

namespace cli {

namespace {

constexpr char kUsage[] =
    "Usage: vendalorn-cli check [-C DIR] [--connect] [--json]\n"
    "\n"
    "Checks the agent's settings in DIR (default: the current folder) before\n"
    "the agent touches any mail, and lists every problem at once, each with its\n"
    "section, key and line (in the deciphered text, as 'settings decode' shows\n"
    "it): missing keys and sections, unknown keys (with the nearest known name),\n"
    "words the agent would read leniently (booleans other than True/False,\n"
    "unknown words, text that is not a number, ports outside 1-65535), inbox,\n"
    "outbox and target folders that are missing or cannot be read or written,\n"
    "passwords that cannot be had (PasswordFile, PasswordCommand, a credential)\n"
    "or would travel unencrypted, and a file that names no server. Nothing is\n"
    "changed.\n"
    "\n"
    "With --connect it then connects to every server as a cycle would, with\n"
    "the configured encryption (showing the certificate's subject, issuer and\n"
    "expiry), signs in, and lists what a cycle would do: each message on the\n"
    "server and the inbox it would go to, or the foreign rule, and each outbox\n"
    "file and its recipients. Nothing changes on the servers or on disk: IMAP\n"
    "folders are opened read-only (EXAMINE), nothing is deleted, and the SMTP\n"
    "session ends after the sign-in, without MAIL. Over POP3 message texts are\n"
    "not fetched, so an inbox rule on the text is not tried there.\n"
    "\n"
    "  -C DIR     check the agent in DIR\n"
    "  --connect  also connect and sign in, and list what a cycle would do\n"
    "  --json     print one JSON object: {\"file\", \"problems\": [{\"section\",\n"
    "             \"key\", \"line\", \"message\"}]}; with --connect also\n"
    "             \"servers\": [{\"server\", \"receive\", \"send\", \"messages\",\n"
    "             \"files\"}], a connection being {\"protocol\", \"port\", \"tls\",\n"
    "             \"signIn\", \"certificate\", \"error\"} or null when a cycle would\n"
    "             not open it; signIn names the mechanism chosen (\"SCRAM-SHA-256\",\n"
    "             \"USER/PASS\", ...), empty when none was\n"
    "\n"
    "Exit status: 0 no problem; 1 problems found (with --connect also a\n"
    "connection or sign-in that failed); 2 the check cannot run (wrong\n"
    "arguments, no such folder, a settings file that cannot be read or does not\n"
    "decipher).\n";

// This name is used in every output line, whatever folder -C names; RunCheck also reads the file
// as ./ followed by this name.
constexpr char kFileName[] = "Vendalorn.ini";

struct Options {
    std::string folder;
    bool json = false;
    bool connect = false;
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err)
{
    Options options;
    // Flags may come in any order and may repeat; a repeated -C keeps the last folder. A -C given
    // as the last argument has no folder and falls through to the error branch.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            options.json = true;
        } else if (args[i] == "--connect") {
            options.connect = true;
        } else if (args[i] == "-C" && i + 1 < args.size()) {
            options.folder = args[++i];
        } else {
            // Any other argument prints the usage to err and makes RunCheck return 2 without
            // reading anything.
            err << "vendalorn-cli check: unexpected argument '" << args[i] << "'\n\n" << kUsage;
            return std::nullopt;
        }
    }
    return options;
}

void PrintConnection(std::ostream& out, const char* direction, const std::string& server,
                     const std::optional<ConnectionCheck>& c)
{
    // No connection means a cycle would not open this direction, so it is printed as not needed
    // rather than as a failure.
    if (!c) {
        out << "  " << direction << ": nem kapcsolódik (nincs rá szükség)\n";
        return;
    }
    // The sign-in is named only when one was chosen, and the line ends with either an OK word or
    // the error text.
    out << "  " << direction << ": " << c->protocol << " " << server << ":" << c->port << ", titkosítás: " << c->tls
        << (c->signIn.empty() ? "" : ", bejelentkezés: " + c->signIn)
        << (c->error.empty() ? ", rendben\n" : ", HIBA: " + c->error + "\n");
    if (c->certificate)
        out << "    tanúsítvány: " << c->certificate->Subject << "; kiállító: " << c->certificate->Issuer
            << "; lejár: " << c->certificate->NotAfter << "\n";
}

void PrintServers(std::ostream& out, const std::vector<ServerCheck>& servers)
{
    for (std::size_t s = 0; s < servers.size(); ++s) {
        const ServerCheck& server = servers[s];
        // Numbered from 1, so index 0 prints as Server1.
        out << "Server" << s + 1 << " (" << server.server << ")\n";
        PrintConnection(out, "fogadás", server.server, server.receive);
        // The message count is shown only for a receive connection without error; the file count
        // below is shown whenever a send connection was planned.
        if (server.receive && server.receive->error.empty())
            out << "    " << server.messages.size() << " levél a szerveren\n";
        for (const PlannedMessage& m : server.messages) {
            out << "    " << m.number << ". (" << m.size << " bájt) " << m.from << " \"" << m.subject << "\" -> ";
            // A message with no inbox would go the foreign way, so its ForeignHanding word is
            // shown instead.
            if (!m.inbox.empty())
                out << m.inbox << " (" << m.folder << ")";
            else
                out << "idegen levél, ForeignHanding=" << m.foreign;
            out << (m.textRuleSkipped ? " (a szövegre vonatkozó szabályt nem próbáltam)\n" : "\n");
        }
        PrintConnection(out, "küldés", server.server, server.send);
        if (server.send)
            out << "    " << server.files.size() << " küldendő fájl\n";
        for (const PlannedFile& f : server.files)
            out << "    " << f.outbox << ": " << f.file << " -> "
                << (f.problem.empty() ? f.to : "nem megy el: " + f.problem) << "\n";
    }
}

void PrintText(std::ostream& out, const std::vector<app::SettingsProblem>& problems)
{
    for (const app::SettingsProblem& problem : problems) {
        out << kFileName;
        if (problem.line != 0)
            out << ":" << problem.line;
        out << ": ";
        if (!problem.section.empty())
            out << "[" << problem.section << "] ";
        if (!problem.key.empty())
            out << problem.key << ": ";
        out << problem.message << "\n";
    }
    // A closing summary line follows the list: either no problem, or the count.
    if (problems.empty())
        out << "A beállításokban nincs hiba.\n";
    else
        out << "A beállításokban " << problems.size() << " hiba van.\n";
}

std::string ConnectionJson(const std::optional<ConnectionCheck>& c)
{
    // A direction that is not opened becomes JSON null, and a missing certificate becomes null
    // too, so every other field is present.
    if (!c)
        return "null";
    std::string certificate = "null";
    if (c->certificate)
        certificate = "{\"subject\":" + app::JsonString(c->certificate->Subject) +
                      ",\"issuer\":" + app::JsonString(c->certificate->Issuer) +
                      ",\"notAfter\":" + app::JsonString(c->certificate->NotAfter) + "}";
    return "{\"protocol\":" + app::JsonString(c->protocol) + ",\"port\":" + std::to_string(c->port) +
           ",\"tls\":" + app::JsonString(c->tls) + ",\"signIn\":" + app::JsonString(c->signIn) +
           ",\"certificate\":" + certificate + ",\"error\":" + app::JsonString(c->error) + "}";
}

std::string ServersJson(const std::vector<ServerCheck>& servers)
{
    std::string json = "[";
    for (std::size_t s = 0; s < servers.size(); ++s) {
        const ServerCheck& server = servers[s];
        // A comma goes before each element after the first, so an empty list stays [].
        json += std::string(s ? "," : "") + "{\"server\":" + app::JsonString(server.server) +
                ",\"receive\":" + ConnectionJson(server.receive) + ",\"send\":" + ConnectionJson(server.send) +
                ",\"messages\":[";
        for (std::size_t i = 0; i < server.messages.size(); ++i) {
            const PlannedMessage& m = server.messages[i];
            json += std::string(i ? "," : "") + "{\"number\":" + std::to_string(m.number) +
                    ",\"size\":" + std::to_string(m.size) + ",\"from\":" + app::JsonString(m.from) +
                    ",\"subject\":" + app::JsonString(m.subject) + ",\"inbox\":" + app::JsonString(m.inbox) +
                    ",\"folder\":" + app::JsonString(m.folder) + ",\"foreign\":" + app::JsonString(m.foreign) +
                    ",\"textRuleSkipped\":" + (m.textRuleSkipped ? "true" : "false") + "}";
        }
        json += "],\"files\":[";
        for (std::size_t i = 0; i < server.files.size(); ++i) {
            const PlannedFile& f = server.files[i];
            json += std::string(i ? "," : "") + "{\"outbox\":" + app::JsonString(f.outbox) +
                    ",\"file\":" + app::JsonString(f.file) + ",\"to\":" + app::JsonString(f.to) +
                    ",\"problem\":" + app::JsonString(f.problem) + "}";
        }
        json += "]}";
    }
    return json + "]";
}

void PrintJson(std::ostream& out, const std::vector<app::SettingsProblem>& problems,
               const std::optional<std::vector<ServerCheck>>& servers)
{
    out << "{\"file\":" << app::JsonString(kFileName) << ",\"problems\":[";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const app::SettingsProblem& problem = problems[i];
        out << (i ? "," : "") << "{\"section\":" << app::JsonString(problem.section)
            << ",\"key\":" << app::JsonString(problem.key) << ",\"line\":" << problem.line
            << ",\"message\":" << app::JsonString(problem.message) << "}";
    }
    out << "]";
    // The servers key appears only with --connect on a readable file, following the optional that
    // RunCheck fills.
    if (servers)
        out << ",\"servers\":" << ServersJson(*servers);
    out << "}\n";
}

}  // namespace

int RunCheck(const Invocation& invocation)
{
    // A help request wins over every other argument and exits 0 without checking.
    if (WantsHelp(invocation.args)) {
        invocation.out << kUsage;
        return 0;
    }
    const auto options = ParseOptions(invocation.args, invocation.err);
    if (!options)
        return 2;
    app::SettingsCheckResult result;
    std::optional<std::vector<ServerCheck>> servers;
    try {
        // folder lives for the whole try block, so both the read of the settings file and the
        // connection checks run while it exists.
        const WorkingFolder folder(options->folder);
        result = app::CheckSettings(std::string("./") + kFileName);
        // Folders in the settings are relative to the agent folder.
        if (options->connect && result.readable)
            servers = CheckConnections(result.system);
    } catch (const std::exception& e) {
        // Any exception from the folder, the settings check or the connections lands here: nothing
        // else is printed and the status is 2.
        invocation.err << "vendalorn-cli check: " << e.what() << "\n";
        return 2;
    }
    if (options->json) {
        PrintJson(invocation.out, result.problems, servers);
    } else {
        PrintText(invocation.out, result.problems);
        if (servers)
            PrintServers(invocation.out, *servers);
    }
    // An unreadable file still prints its problems, which say why, before returning 2.
    if (!result.readable)
        return 2;
    // Example: a readable file with no problems, checked with --connect where one server's sign-in
    // failed, gives 1. Without --connect, servers stays empty and only the problems decide.
    return result.problems.empty() && !(servers && AnyFailed(*servers)) ? 0 : 1;
}

}  // namespace cli
