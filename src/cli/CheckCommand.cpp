#include "app/Json.h"
#include "app/SettingsCheck.h"
#include "cli/Command.h"
#include "cli/WorkingFolder.h"

#include <optional>
#include <ostream>
#include <stdexcept>

namespace cli {

namespace {

constexpr char kUsage[] =
    "Usage: vendalorn-cli check [-C DIR] [--json]\n"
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
    "  -C DIR   check the agent in DIR\n"
    "  --json   print one JSON object: {\"file\", \"problems\": [{\"section\",\n"
    "           \"key\", \"line\", \"message\"}]}\n"
    "\n"
    "Exit status: 0 no problem; 1 problems found; 2 the check cannot run (wrong\n"
    "arguments, no such folder, a settings file that cannot be read or does not\n"
    "decipher).\n";

constexpr char kFileName[] = "Vendalorn.ini";

struct Options {
    std::string folder;
    bool json = false;
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::ostream& err)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            options.json = true;
        } else if (args[i] == "-C" && i + 1 < args.size()) {
            options.folder = args[++i];
        } else {
            err << "vendalorn-cli check: unexpected argument '" << args[i] << "'\n\n" << kUsage;
            return std::nullopt;
        }
    }
    return options;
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
    if (problems.empty())
        out << "A beállításokban nincs hiba.\n";
    else
        out << "A beállításokban " << problems.size() << " hiba van.\n";
}

void PrintJson(std::ostream& out, const std::vector<app::SettingsProblem>& problems)
{
    out << "{\"file\":" << app::JsonString(kFileName) << ",\"problems\":[";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const app::SettingsProblem& problem = problems[i];
        out << (i ? "," : "") << "{\"section\":" << app::JsonString(problem.section)
            << ",\"key\":" << app::JsonString(problem.key) << ",\"line\":" << problem.line
            << ",\"message\":" << app::JsonString(problem.message) << "}";
    }
    out << "]}\n";
}

}  // namespace

int RunCheck(const Invocation& invocation)
{
    if (WantsHelp(invocation.args)) {
        invocation.out << kUsage;
        return 0;
    }
    const auto options = ParseOptions(invocation.args, invocation.err);
    if (!options)
        return 2;
    app::SettingsCheckResult result;
    try {
        const WorkingFolder folder(options->folder);
        result = app::CheckSettings(std::string("./") + kFileName);
    } catch (const std::exception& e) {
        invocation.err << "vendalorn-cli check: " << e.what() << "\n";
        return 2;
    }
    if (options->json)
        PrintJson(invocation.out, result.problems);
    else
        PrintText(invocation.out, result.problems);
    if (!result.readable)
        return 2;
    return result.problems.empty() ? 0 : 1;
}

}  // namespace cli
