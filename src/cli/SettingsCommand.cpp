/*
 * Turns the enciphered settings file into plain INI text (decode), plain text back into the stored
 * form (encode), or shows what the agent would load from it (check). RunSettings picks the action
 * from the first argument, parses the rest and dispatches, and the actions share ReadFile and
 * IniCoder built with app::kSettingsKey. Check loads through app::LoadSettings as the agent does
 * and prints the result with the Print helpers, which pass settings strings through Quote and
 * enums through Word. Argument errors return 2 and failures of an action return 1.
 */
#include "cli/Command.h"

#include "app/Config.h"
#include "platform/RegularFile.h"
#include "qorvutils/IniHandlerEx.h"
#include "qorvutils/QorvExcept.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace cli {

namespace {

// This general usage is printed for a missing or unknown action; RunSettings also tells it apart
// from the action texts by its address.
constexpr char kUsage[] =
    "Usage: vendalorn-cli settings decode [FILE]\n"
    "       vendalorn-cli settings encode [PLAIN] [-o FILE]\n"
    "       vendalorn-cli settings check [FILE]\n"
    "\n"
    "The agent reads its settings from ./Vendalorn.ini, which is stored\n"
    "enciphered as a whole. These commands turn it into plain INI text and back,\n"
    "and show what the agent would make of it.\n"
    "\n"
    "  decode   print the deciphered INI text of FILE (default ./Vendalorn.ini)\n"
    "  encode   encipher plain INI text from PLAIN (default standard input)\n"
    "  check    load FILE as the agent does at start-up and print the result\n"
    "\n"
    "Run 'vendalorn-cli settings ACTION --help' for one action.\n";

constexpr char kDecodeUsage[] =
    "Usage: vendalorn-cli settings decode [FILE]\n"
    "\n"
    "Deciphers the settings file FILE (default ./Vendalorn.ini) and writes its\n"
    "INI text to standard output, byte for byte. A file that does not decipher\n"
    "(not a settings file, damaged, or plain text) ends with a message and exit\n"
    "status 1.\n";

constexpr char kEncodeUsage[] =
    "Usage: vendalorn-cli settings encode [PLAIN] [-o FILE]\n"
    "\n"
    "Enciphers the plain INI text of the file PLAIN (or of standard input when\n"
    "PLAIN is missing or \"-\") as the agent stores its settings, text and\n"
    "comments unchanged.\n"
    "\n"
    "  -o FILE   write the result to FILE instead of standard output; FILE is\n"
    "            replaced in one step, through FILE's name with \".tmp\"\n"
    "\n"
    "Example: vendalorn-cli settings encode Vendalorn.ini.example -o Vendalorn.ini\n";

constexpr char kCheckUsage[] =
    "Usage: vendalorn-cli settings check [FILE]\n"
    "\n"
    "Loads the settings file FILE (default ./Vendalorn.ini) exactly as the agent\n"
    "does at start-up and prints the configuration it yields: the schedule and\n"
    "every server with its inboxes and outboxes (passwords are not shown).\n"
    "When the agent would refuse to start, prints the error it would log and\n"
    "exits with status 1; so does a file that does not decipher, which the\n"
    "agent would read as empty settings.\n";

constexpr char kPrefix[] = "vendalorn-cli settings: ";

// Always returns 2, the status for wrong arguments, so callers can return its result directly.
int UsageError(const Invocation& invocation, const std::string& message, const char* usage)
{
    invocation.err << kPrefix << message << "\n\n" << usage;
    return 2;
}

// On failure the message names the file and the reason given by platform::ReadRegularFile, and
// callers print it instead of using bytes.
bool ReadFile(const std::string& name, std::string& bytes, std::string& error)
{
    std::string reason;
    if (platform::ReadRegularFile(name, bytes, reason))
        return true;
    error = "cannot read " + name + ": " + reason;
    return false;
}

// Deciphers a settings file's bytes; false when they do not decipher.
bool Decipher(const std::string& bytes, std::string& text)
{
    // A fresh coder is made per call because success is read back from its state with IsOk after
    // Decode; text is assigned even when deciphering fails.
    IniCoder coder(app::kSettingsKey);
    text = coder.Decode(IniHandlerEx::StoredText(bytes, true));
    return coder.IsOk();
}

std::string NotEnciphered(const std::string& name)
{
    return name +
           " does not decipher with the settings key: it is not an enciphered settings "
           "file, or it is damaged or truncated";
}

// ---- The readable configuration ----------------------------------------------

// Settings values are shown in quotes with control bytes escaped, so that
// trailing blanks show and nothing in them can steer the terminal.
std::string Quote(const std::string& value)
{
    // For example, a"b followed by a tab becomes "a\"b\x09". Bytes from 128 up pass through
    // unchanged, so UTF-8 text stays readable.
    std::string quoted = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 32 || byte == 127) {
            char escaped[8];
            // The widest output, \x7F, is four characters plus the terminator, which fits the
            // eight-byte buffer.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Looks a value up in a table whose size N the template deduces. A value past the table shows as
// its number, so with kDirWords (4 words) the value 5 prints as "value 5".
template <std::size_t N>
std::string Word(const char* const (&words)[N], unsigned value)
{
    return value < N ? words[value] : "value " + std::to_string(value);
}

// Each table is indexed by the numeric value of its enum, so the words must stay in the enum's
// order.
const char* const kForeignWords[] = {"None", "Delete", "MoveTo"};
const char* const kDirWords[] = {"NoSub", "Year", "Month", "Day"};
const char* const kIdentWords[] = {"Subject", "Body", "Sender"};
const char* const kCoderWords[] = {"None", "INICODER", "MIME"};
const char* const kSourceWords[] = {"Fix", "TEXT", "TEXTTAB", "INI", "XML_DB_ENV"};
const char* const kCallWords[] = {"Disabled", "WaitForEnd", "NoWait"};
// Index 0 is empty so that days 1 to 7 map to Monday to Sunday; PrintSchedule only indexes it
// within 1 to 7.
const char* const kWeekdays[] = {"", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

std::string YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Pads 0 to 9 with a leading zero: 5 gives "05", 12 stays "12", and a negative value such as -3 is
// left unpadded.
std::string TwoDigits(int value)
{
    return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
}

// Returns an empty string for cdNone, so callers append it without checking whether the value is
// coded.
std::string Coding(enCoderType coder, const std::string& key)
{
    return coder == cdNone ? "" : ", coded " + Word(kCoderWords, coder) + " key " + Quote(key);
}

void PrintSchedule(std::ostream& out, const stSystem& s)
{
    out << "Schedule\n"
        << "  automatic cycles: " << (s.AutoConn ? "on" : "off (only on command)") << "\n";
    // PHour 7, PMin 5 and PSec 0 give "07:05:00"; the text is built even for interval schedules,
    // which do not print it.
    const std::string time = TwoDigits(s.PHour) + ":" + TwoDigits(s.PMin) + ":" + TwoDigits(s.PSec);
    // Without TimePoint the schedule is an interval in days, hours, minutes and seconds. With it,
    // a PMonthWeek of 1 means daily and any other value means weekly.
    if (!s.TimePoint) {
        out << "  runs every " << s.IDay << " days " << s.IHour << " h " << s.IMin << " min " << s.ISec << " s\n";
    } else if (s.PMonthWeek == 1) {
        out << "  runs daily at " << time << "\n";
    } else {
        // A PDay outside 1 to 7 is printed as its number with a note instead of indexing
        // kWeekdays.
        const bool weekday = s.PDay >= 1 && s.PDay <= 7;
        out << "  runs weekly on " << (weekday ? kWeekdays[s.PDay] : "day " + std::to_string(s.PDay) + " (not 1-7)")
            << " at " << time << "\n";
    }
}

// The how argument gives the direction: inboxes store attachments as the extension, and outboxes
// take them from it.
void PrintAttachments(std::ostream& out, const std::vector<stAttachment>& attachments, const char* how)
{
    for (const stAttachment& a : attachments)
        out << "    attachment " << Quote(a.Name) << " " << how << " ." << a.Ext << "\n";
}

void PrintInBox(std::ostream& out, const std::string& name, const stInBox& box)
{
    out << "  Inbox " << name << ": " << Quote(box.Dir) << "\n"
        << "    identified by the " << Word(kIdentWords, box.IdentFrom) << ": prefix " << Quote(box.IdentPrefix)
        << ", identifier " << Quote(box.IdentString) << Coding(box.IdentCoded, box.IdentIniKey) << "\n"
        << "    subject file ." << box.SubjectFileExt << ", body file ." << box.BodyFileExt << "\n";
    PrintAttachments(out, box.Attachments, "stored as");
    for (const stProcess& p : box.Processes)
        out << "    process " << Quote(p.Name) << " (" << Word(kCallWords, p.CallType) << ")\n";
}

void PrintPart(std::ostream& out, const char* part, enSourceType source, const std::string& ext, enCoderType srcCoder,
               const std::string& srcKey, const std::string& value)
{
    out << "    " << part << ": ";
    // For srcFix, value is the literal text. For the other sources it lists fields and is shown
    // only when it is not empty.
    if (source == srcFix)
        out << Quote(value);
    else
        out << "from the ." << ext << " file (" << Word(kSourceWords, source) << ")" << Coding(srcCoder, srcKey)
            << (value.empty() ? "" : ", fields " + Quote(value));
    out << "\n";
}

void PrintMove(std::ostream& out, const char* what, bool move, enDirType type, const std::string& root)
{
    out << "    " << what << ": ";
    if (move)
        out << "moved under " << Quote(root) << " (" << Word(kDirWords, type) << ")\n";
    else
        out << "stay in the outbox\n";
}

void PrintOutBox(std::ostream& out, const std::string& name, const stOutBox& box)
{
    out << "  Outbox " << name << ": " << Quote(box.Dir) << ", sends every *." << box.TargetExt << "\n";
    PrintPart(out, "recipient", box.TargetSource, box.TargetExt, box.TargetSrcCoder, box.TargetSrcIniKey, box.Target);
    PrintPart(out, "subject", box.SubjectSource, box.SubjectExt, box.SubjectSrcCoder, box.SubjectSrcIniKey,
              box.Subject);
    // The format line appears only when a prefix, separator, field names or coding is set.
    if (!box.SubjectPrefix.empty() || !box.SubjectSep.empty() || box.SubjectInsertFieldNames ||
        box.SubjectCoder != cdNone)
        out << "      prefix " << Quote(box.SubjectPrefix) << ", separator " << Quote(box.SubjectSep)
            << ", field names " << YesNo(box.SubjectInsertFieldNames) << Coding(box.SubjectCoder, box.SubjectIniKey)
            << "\n";
    PrintPart(out, "body", box.BodySource, box.BodyExt, box.BodySrcCoder, box.BodySrcIniKey, box.Body);
    if (!box.BodyPrefix.empty() || !box.BodySep.empty() || box.BodyInsertFieldNames || box.BodyCoder != cdNone)
        out << "      prefix " << Quote(box.BodyPrefix) << ", separator " << Quote(box.BodySep) << ", field names "
            << YesNo(box.BodyInsertFieldNames) << Coding(box.BodyCoder, box.BodyIniKey) << "\n";
    PrintAttachments(out, box.Attachments, "from");
    for (const stRename& r : box.Renames)
        out << "    rename ." << r.From << " to ." << r.ToOk << " when sent, ." << r.ToErr << " when failed\n";
    // Sent files and failed files each either stay in the outbox or move under their own root.
    PrintMove(out, "sent files", box.OkMoveToDir, box.OkMoveDirType, box.OkMoveDirRoot);
    PrintMove(out, "failed files", box.ErrMoveToDir, box.ErrMoveDirType, box.ErrMoveDirRoot);
    out << "    keep file names: " << YesNo(box.PreservFileName) << ", text in Base64: " << YesNo(box.TextB64) << "\n";
}

// An empty optional means the settings named a TLS word outside None, STARTTLS and TLS. None gets
// its own wording, and the other modes use app::TlsModeWord.
std::string TlsChoice(const std::optional<platform::TlsMode>& mode)
{
    if (!mode)
        return "an unknown word (not None, STARTTLS or TLS): the agent will not connect";
    if (*mode == platform::TlsMode::None)
        return "none (plain text)";
    return app::TlsModeWord(*mode);
}

void PrintTls(std::ostream& out, const stServer& server)
{
    out << "  encryption when receiving: " << TlsChoice(server.ReceiveTLS) << "\n"
        << "  encryption when sending: " << TlsChoice(server.SendTLS) << "\n";
    // Certificate lines are skipped only when both directions are None. An unrecognised mode
    // compares unequal to None, so the lines are kept.
    if (server.ReceiveTLS == platform::TlsMode::None && server.SendTLS == platform::TlsMode::None)
        return;
    if (server.TLSSkipVerify)
        out << "  server certificates: NOT checked (a warning is logged at every connection)\n";
    else
        out << "  server certificates: checked, with the host name, against the system's CAs"
            << (server.TLSCAFile.empty() ? std::string() : " and " + Quote(server.TLSCAFile)) << "\n";
}

void PrintServer(std::ostream& out, std::size_t number, const stServer& server)
{
    // Boxes are named after the 1-based server number and their own 1-based position, so the first
    // inbox of server 2 is 2_1. Inboxes and outboxes are numbered separately.
    const std::string n = std::to_string(number);
    // Only whether the password is empty is shown, never its text. The receive port shown is
    // POP3Port for IMAP4 as well.
    out << "\nServer " << n << ": " << Quote(server.Server) << "\n"
        << "  login " << Quote(server.Login) << ", password " << (server.Password.empty() ? "empty" : "set")
        << ", sender " << Quote(server.SenderAddr) << "\n"
        << "  receives over " << (server.IMAP4 ? "IMAP4" : "POP3") << " on port " << server.POP3Port
        << ", sends over SMTP on port " << server.SMTPPort << (server.SMTPNeedChkLogin ? " with login" : "") << "\n";
    PrintTls(out, server);
    out << "  mail for no inbox: " << Word(kForeignWords, server.ForeignHanding);
    if (server.ForeignHanding == fhMoveTo)
        out << " under " << Quote(server.ForeignDirRoot) << " (" << Word(kDirWords, server.ForeignDirType) << ")";
    out << "\n";
    for (std::size_t i = 0; i < server.InBoxes.size(); ++i)
        PrintInBox(out, n + "_" + std::to_string(i + 1), server.InBoxes[i]);
    for (std::size_t i = 0; i < server.OutBoxes.size(); ++i)
        PrintOutBox(out, n + "_" + std::to_string(i + 1), server.OutBoxes[i]);
}

// ---- The actions ------------------------------------------------------------------

int Decode(const Invocation& invocation, const std::string& file)
{
    std::string bytes, error, text;
    // A file that cannot be read and one that does not decipher both end with status 1.
    if (!ReadFile(file, bytes, error)) {
        invocation.err << kPrefix << error << "\n";
        return 1;
    }
    if (!Decipher(bytes, text)) {
        invocation.err << kPrefix << NotEnciphered(file) << "\n";
        return 1;
    }
    // The text is written as deciphered, with no newline added. The flush makes a write error show
    // in the stream state checked next.
    invocation.out << text;
    invocation.out.flush();
    return invocation.out ? 0 : 1;
}

int Encode(const Invocation& invocation, const std::string& plainFile, const std::string& output)
{
    std::string plain, error;
    // An empty name or "-" reads all of standard input through its buffer.
    if (plainFile.empty() || plainFile == "-") {
        std::ostringstream input;
        input << invocation.in.rdbuf();
        plain = std::move(input).str();
    } else if (!ReadFile(plainFile, plain, error)) {
        invocation.err << kPrefix << error << "\n";
        return 1;
    }
    IniCoder coder(app::kSettingsKey);
    const std::string coded = coder.Encode(plain);
    if (output.empty()) {
        // The stored form, terminator included, so that redirecting it makes a settings file.
        invocation.out << coded << '\0';
        invocation.out.flush();
        return invocation.out ? 0 : 1;
    }
    try {
        // Only QorvExceptBase is caught here; other exceptions are left to the caller.
        IniHandlerEx::WriteStored(output, coded, false);
    } catch (const QorvExceptBase& e) {
        invocation.err << kPrefix << e.what() << "\n";
        return 1;
    }
    return 0;
}

int Check(const Invocation& invocation, const std::string& file)
{
    std::string bytes, error, text;
    // Only a file that reads but does not decipher stops here. One that cannot be read is passed
    // on to LoadSettings, which decides what the agent would do with it.
    if (ReadFile(file, bytes, error) && !Decipher(bytes, text)) {
        invocation.err << kPrefix << NotEnciphered(file)
                       << ".\nThe agent would read it as empty settings: no automatic cycles and no servers.\n";
        return 1;
    }
    IniCoder coder(app::kSettingsKey);
    stSystem system;
    try {
        // LoadSettings gets its own coder and the file name and does the whole load as at
        // start-up. A QorvExceptBase from it is reported as the agent refusing to start, with
        // status 1.
        system = app::LoadSettings(coder, file);
    } catch (const QorvExceptBase& e) {
        invocation.err << kPrefix << "the agent would not start: " << e.what() << "\n";
        return 1;
    }
    std::ostream& out = invocation.out;
    out << "Settings file " << file << "\n\n";
    PrintSchedule(out, system);
    out << "Servers: " << system.Servers.size() << "\n";
    for (std::size_t i = 0; i < system.Servers.size(); ++i)
        PrintServer(out, i + 1, system.Servers[i]);
    out.flush();
    // Status 1 is also returned when writing the report failed.
    return out ? 0 : 1;
}

}  // namespace

int RunSettings(const Invocation& invocation)
{
    const std::vector<std::string>& args = invocation.args;
    const std::string action = args.empty() ? "" : args.front();
    // The usage text follows the action, so --help after an action shows that action's text; any
    // other first argument keeps kUsage.
    const char* usage = action == "decode"   ? kDecodeUsage
                        : action == "encode" ? kEncodeUsage
                        : action == "check"  ? kCheckUsage
                                             : kUsage;
    if (WantsHelp(args)) {
        invocation.out << usage;
        return 0;
    }
    // This is compared by address: usage holds kUsage only when the action matched none of the
    // three.
    if (usage == kUsage)
        return UsageError(invocation, action.empty() ? "expected an action" : "unknown action '" + action + "'",
                          kUsage);

    std::vector<std::string> positional;
    std::string output;
    // The loop starts at 1 because args[0] is the action. -o and --output are options only for
    // encode, while a lone "-" is a file name meaning standard input.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (action == "encode" && (arg == "-o" || arg == "--output")) {
            // -o as the last argument has no file name to take.
            if (i + 1 == args.size())
                return UsageError(invocation, arg + " needs a file name", usage);
            output = args[++i];
        } else if (arg.starts_with("-") && arg != "-") {
            return UsageError(invocation, "unknown option '" + arg + "'", usage);
        } else {
            positional.push_back(arg);
        }
    }
    // For example, "settings decode a.ini b.ini" stops here with status 2.
    if (positional.size() > 1)
        return UsageError(invocation, "expected at most one file", usage);
    const std::string file = positional.empty() ? "" : positional.front();
    // An empty file name reaches Encode as is, meaning standard input, while decode and check
    // replace it with app::kSettingsFileName below.
    if (action == "encode")
        return Encode(invocation, file, output);
    const std::string settings = file.empty() ? app::kSettingsFileName : file;
    return action == "decode" ? Decode(invocation, settings) : Check(invocation, settings);
}

}  // namespace cli
