/*
 * Implements the code subcommand. It checks the arguments, reads all of standard input, passes
 * that text to MailCodeDecode with the chosen coder, operation and key, and then writes the text
 * to standard output. A wrong invocation ends with status 2 and the usage text. A text that does
 * not decode, or a failed write, ends with status 1. For MIME, a zero byte in the clear text only
 * draws a warning, and the result is still written.
 */
#include "cli/Command.h"

#include "datacoders/MailCodeDecode.h"
#include "mail/LumoMIME.h"

#include <charconv>
#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>

namespace cli {

namespace {

constexpr char kUsage[] =
    "Usage: vendalorn-cli code INICODER|MIME encode|decode [--key K]\n"
    "\n"
    "Codes standard input as a whole and writes the result to standard output,\n"
    "byte for byte and without an added line end. This makes the coded\n"
    "identifiers and coded data files that the settings refer to.\n"
    "\n"
    "  INICODER   the keyed data coder; --key is required (0 leaves texts as they are)\n"
    "  MIME       Base64, lines of 76 characters, no line end after the last line\n"
    "  --key K    the decimal key of the settings field (IdentIniKey, ...)\n"
    "\n"
    "A text that does not decode ends with a message and exit status 1.\n";

// The agent reads a MIME-coded text only up to its first zero byte.
constexpr char kZeroByteNote[] = "the text holds a zero byte, and the agent reads a MIME text only up to it";

// Status 2 marks a wrong invocation, as distinct from the status 1 of input that does not decode
// or cannot be written.
int UsageError(const Invocation& invocation, const std::string& message)
{
    invocation.err << "vendalorn-cli code: " << message << "\n\n" << kUsage;
    return 2;
}

// A key as the settings hold it: a decimal number within the coder's range.
// Anything else would read as some other key, and a typo such as "abc" as
// key 0, which leaves the text clear.
bool IsDecimalKey(const std::string& key)
{
    // std::from_chars accepts a minus sign but not a plus, so one leading '+' is skipped here:
    // "+7" parses as 7.
    const char* begin = key.data() + (key.starts_with('+') ? 1 : 0);
    const char* end = key.data() + key.size();
    std::int32_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // All three tests are needed. An empty key or a lone "+" gives begin == end, "12x" stops
    // before the end, and a number outside the int32 range sets an error; "-3" passes.
    return begin != end && error == std::errc() && stop == end;
}

// Upper-casing is ASCII only, so the coder name matches regardless of case ("mime" is MIME); the
// operation is still compared exactly.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

int RunCode(const Invocation& invocation)
{
    // Help is looked for among all arguments, so "code MIME --help" prints the usage even if other
    // arguments are wrong.
    if (WantsHelp(invocation.args)) {
        invocation.out << kUsage;
        return 0;
    }
    std::vector<std::string> positional;
    std::string key;
    bool haveKey = false;
    for (std::size_t i = 0; i < invocation.args.size(); ++i) {
        const std::string& arg = invocation.args[i];
        if (arg == "--key") {
            if (i + 1 == invocation.args.size())
                return UsageError(invocation, "--key needs a value");
            key = invocation.args[++i];
            haveKey = true;
        } else if (arg.starts_with("--key=")) {
            key = arg.substr(6);
            haveKey = true;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return UsageError(invocation, "unknown option '" + arg + "'");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return UsageError(invocation, "expected a coder and an operation");
    const std::string coderName = Upper(positional[0]);
    const std::string& operation = positional[1];
    enCoderType type = cdNone;
    if (coderName == "INICODER")
        type = cdIniCoder;
    else if (coderName == "MIME")
        type = cdMime;
    else
        return UsageError(invocation, "unknown coder '" + positional[0] + "'");
    if (operation != "encode" && operation != "decode")
        return UsageError(invocation, "unknown operation '" + operation + "'");
    // Only INICODER requires and checks a key; with MIME, a given key is passed to the coder
    // unchecked.
    if (type == cdIniCoder && !haveKey)
        return UsageError(invocation, "INICODER needs --key");
    if (type == cdIniCoder && !IsDecimalKey(key))
        return UsageError(invocation, "--key must be a decimal number, not '" + key + "'");

    std::ostringstream input;
    // The whole input is read before any coding, so the coder always sees one complete text.
    input << invocation.in.rdbuf();
    std::string text = std::move(input).str();

    MailCodeDecode coder;
    if (operation == "encode") {
        if (type == cdMime && text.find('\0') != std::string::npos)
            invocation.err << "vendalorn-cli code: warning: " << kZeroByteNote << "\n";
        // What gets written is text as it stands after this call.
        coder.Encode(text, type, key);
    } else {
        // The warning is decided by decoding separately here, before Decode, so it appears even
        // when the full decode later fails.
        if (type == cdMime && mail::Base64Decode(text).find('\0') != std::string::npos)
            invocation.err << "vendalorn-cli code: warning: " << kZeroByteNote << "; only that part is written\n";
        coder.Decode(text, type, key);
        // On a decode failure nothing is written to standard output.
        if (!coder.IsOk()) {
            invocation.err << "vendalorn-cli code: the input does not decode: "
                           << (type == cdMime ? "it is not whole Base64 text" : "wrong key, or the text is damaged")
                           << "\n";
            return 1;
        }
    }
    invocation.out << text;
    // Flushing before the check makes a failed write, such as a closed pipe or a full disk, show
    // up in the stream state here.
    invocation.out.flush();
    if (!invocation.out) {
        invocation.err << "vendalorn-cli code: could not write the result\n";
        return 1;
    }
    return 0;
}

}  // namespace cli
