/*
 * Reads the settings file, through IniHandlerEx and the given IniCoder, into an stSystem, and
 * writes the schedule part of it back. LoadSettings reads the ConnStart schedule first, then
 * ServerCount from System, then one Server<s> section per server. Each server's count keys name
 * its InBox_<s>_<n> and OutBox_<s>_<n> sections. Every key goes through a SectionReader, which
 * applies one parse kind (trimmed, raw, boolean, enumeration, number). When a SettingsListener is
 * given, the reader also reports each key's section, kind, whether it is required, its stored
 * value if present and the words it accepts. SaveSchedule writes only the ConnStart keys, in the
 * words LoadSettings reads back, and refuses to write when the stored file does not decipher.
 */
#include "app/Config.h"

#include "app/Secrets.h"
#include "mail/SaslChoice.h"

#include "qorvutils/IniHandlerEx.h"
#include "qorvutils/QorvExcept.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace app {

namespace {

// Shared by loading and saving, so both open the file with the same handler options.
const IHOptions kSettingsOptions{ihoSyncFile, ihoThrowMissing, ihoUpperNames};
// A required key has no default: the handler raises when it is missing.
const std::string kRequired;

// Strips bytes up to 32 (space and control characters) from both ends. The unsigned char cast
// stops bytes of 128 and above, which are negative as char, from counting as blanks. All-blank
// text gives an empty string.
std::string Trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.substr(begin, end - begin);
}

// ASCII only: any byte outside a to z, including non-ASCII bytes, passes through unchanged.
std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Reads one section's keys with the parse kinds of the settings file:
// T trimmed, R raw, B boolean, E enumeration, N number. Each read is told to
// the listener, when there is one.
class SectionReader {
public:
    // Holds the handler by reference, so a reader must not outlive it. Every reader here lives
    // within one call of LoadSettings.
    SectionReader(IniHandler& ini, std::string section, SettingsListener* listener)
        : ini_(ini), section_(std::move(section)), listener_(listener)
    {
    }

    // Without a default the key is required. T and R differ only in trimming, and the listener is
    // told the untrimmed value.
    std::string T(const char* key, const std::string& byDefault = kRequired) const
    {
        return Trim(Read(key, byDefault, ValueKind::Trimmed));
    }
    std::string R(const char* key, const std::string& byDefault = kRequired) const
    {
        return Read(key, byDefault, ValueKind::Raw);
    }
    std::string T(const std::string& key) const { return T(key.c_str()); }
    // A text whose absence means empty; words: the words an enumeration knows.
    std::string Optional(const char* key, ValueKind kind = ValueKind::Trimmed,
                         std::vector<std::string> words = {}) const
    {
        // KeyExists is checked first, so an absent key gives an empty string without the handler
        // raising; the listener gets required false and no value. Only the Trimmed kind is trimmed
        // here, so callers of other kinds trim for themselves.
        const bool present = ini_.KeyExists(section_, key);
        const std::string value = present ? ini_.GetValue(section_, key, kRequired) : std::string();
        Tell(key, kind, false, present ? std::optional(value) : std::nullopt, std::move(words));
        return kind == ValueKind::Trimmed ? Trim(value) : value;
    }
    // True only for the word TRUE, in any case, with blanks around it.
    bool B(const char* key, const char* byDefault) const
    {
        // For example, " true " and "True" give true, while "yes", "1" or an empty value give
        // false.
        return Upper(Trim(Read(key, byDefault, ValueKind::Boolean, {"TRUE", "FALSE"}))) == "TRUE";
    }
    // The index of the first matching word; no match gives 0.
    template <typename Enum, std::size_t N>
    Enum E(const char* key, const char* byDefault, const std::string_view (&words)[N]) const
    {
        // The listener is offered the default's word in place of the list's empty first entry,
        // followed by the other words.
        std::vector<std::string> known{Upper(byDefault)};
        known.insert(known.end(), std::begin(words) + 1, std::end(words));
        const std::string word = Upper(Trim(Read(key, byDefault, ValueKind::Enumeration, std::move(known))));
        // Matching is case-insensitive because the value is upper-cased. For example, IdentFrom
        // "sender" gives index 2, while the default "Subject" matches nothing and gives 0; an
        // empty value matches the empty words[0] and also gives 0.
        for (std::size_t i = 0; i < N; ++i) {
            if (word == words[i])
                return static_cast<Enum>(i);
        }
        return static_cast<Enum>(0);
    }
    // A word of its own reading (the schedule's and the encryption's).
    std::string Word(const char* key, const char* byDefault, std::vector<std::string> known) const
    {
        return Upper(Trim(Read(key, byDefault, ValueKind::Enumeration, std::move(known))));
    }
    // Like atol: leading blanks, a sign, the digits up to the first other
    // character; no digits give 0. Out-of-range numbers saturate.
    std::int32_t N(const char* key, const char* byDefault) const
    {
        // strtol returns long, which may be wider than 32 bits. For example, "3000000000" ends up
        // as INT_MAX, and " 12abc" reads as 12.
        const long value = std::strtol(Trim(Read(key, byDefault, ValueKind::Number)).c_str(), nullptr, 10);
        return static_cast<std::int32_t>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
    }
    // A 16-bit field keeps the low 16 bits of the number.
    template <typename Field>
    Field N16(const char* key, const char* byDefault) const
    {
        // Going through uint32 and uint16 makes the truncation modular. 70000 becomes 4464 (70000
        // − 65536), and -1 becomes 65535, which an int16_t field holds as -1 on two's-complement
        // targets.
        return static_cast<Field>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(N(key, byDefault))));
    }
    // A numbered entry's key: "Attachment" k "Name".
    static std::string Entry(const char* word, std::int32_t k, const char* suffix)
    {
        // For example, Entry("Rename", 2, "ToOk") gives "Rename2ToOk".
        return word + std::to_string(k) + suffix;
    }

private:
    std::string Read(const char* key, const std::string& byDefault, ValueKind kind,
                     std::vector<std::string> words = {}) const
    {
        // Without a listener, the handler alone supplies the value or the default.
        if (listener_ == nullptr)
            return ini_.GetValue(section_, key, byDefault);
        // With a listener, presence is checked first, so a missing key takes byDefault here and is
        // reported as absent instead of the handler raising. An empty byDefault marks the key as
        // required in the report.
        const bool present = ini_.KeyExists(section_, key);
        const std::string value = present ? ini_.GetValue(section_, key, kRequired) : byDefault;
        Tell(key, kind, byDefault.empty(), present ? std::optional(value) : std::nullopt, std::move(words));
        return value;
    }
    void Tell(const char* key, ValueKind kind, bool required, std::optional<std::string> value,
              std::vector<std::string> words) const
    {
        // Every read passes through here, so the listener sees one record per read, in the order
        // the Read functions run.
        if (listener_ != nullptr)
            listener_->OnKey({section_, key, kind, required, std::move(value), std::move(words)});
    }

    IniHandler& ini_;
    std::string section_;
    SettingsListener* listener_;
};

// Index 0 is an empty placeholder for the enumerator the default stands for, and the other
// positions are the enumerator values. E lists the default's word in its place.
const std::string_view kForeignWords[] = {"", "DELETE", "MOVETO"};
const std::string_view kDirWords[] = {"", "YEAR", "MONTH", "DAY"};
const std::string_view kIdentWords[] = {"", "BODY", "SENDER"};
const std::string_view kCoderWords[] = {"", "INICODER", "MIME"};
const std::string_view kSourceWords[] = {"", "TEXT", "TEXTTAB", "INI", "XML_DB_ENV"};
const std::string_view kCallWords[] = {"", "WAITFOREND", "NOWAIT"};

// "None" (also an empty value), "STARTTLS" or "TLS"; any other word gives no
// value: a misspelt choice must not quietly mean plain text.
std::vector<std::string> AuthMethodWords()
{
    // The words offered to the listener for AuthMethod: one per method in mail::sasl::kMethods,
    // upper-cased like the value stored on stServer.
    std::vector<std::string> words;
    for (const mail::sasl::Method method : mail::sasl::kMethods)
        words.push_back(Upper(std::string(mail::sasl::MethodWord(method))));
    return words;
}

std::optional<platform::TlsMode> ReadTlsMode(const SectionReader& in, const char* key)
{
    // A present but empty value gives an empty word, which is taken as None, the same as the
    // missing key's default.
    const std::string word = in.Word(key, "None", {"NONE", "STARTTLS", "TLS"});
    if (word == "NONE" || word.empty())
        return platform::TlsMode::None;
    if (word == "STARTTLS")
        return platform::TlsMode::StartTls;
    if (word == "TLS")
        return platform::TlsMode::Implicit;
    return std::nullopt;
}

std::vector<stAttachment> ReadAttachments(const SectionReader& in)
{
    std::vector<stAttachment> attachments;
    // A count of zero or below reads no entries. Each entry's Name and Ext have no default, so
    // both are required.
    const std::int32_t count = in.N("AttachmentCount", "0");
    for (std::int32_t k = 1; k <= count; ++k) {
        stAttachment attachment;
        attachment.Name = in.T(SectionReader::Entry("Attachment", k, "Name"));
        attachment.Ext = in.T(SectionReader::Entry("Attachment", k, "Ext"));
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}

// section is the full section name, for example InBox_1_2 for the second inbox of server 1.
stInBox ReadInBox(IniHandler& ini, const std::string& section, SettingsListener* listener)
{
    const SectionReader in(ini, section, listener);
    stInBox box;
    box.Dir = in.T("Dir");
    box.IdentFrom = in.E<enIdentFrom>("IdentFrom", "Subject", kIdentWords);
    box.IdentPrefix = in.R("IdentPrefix");
    box.IdentCoded = in.E<enCoderType>("IdentCoded", "None", kCoderWords);
    box.IdentIniKey = in.R("IdentIniKey");
    box.IdentString = in.R("IdentString");
    box.SubjectFileExt = in.T("SubjectFileExt");
    box.BodyFileExt = in.T("BodyFileExt");
    box.Attachments = ReadAttachments(in);
    // Process entries are numbered from 1. The CallType default Disabled matches none of
    // kCallWords, so it gives enumerator 0.
    const std::int32_t processCount = in.N("ProcessCount", "0");
    for (std::int32_t k = 1; k <= processCount; ++k) {
        stProcess process;
        process.Name = in.T(SectionReader::Entry("Process", k, "Name"));
        process.CallType =
            in.E<enProcCallType>(SectionReader::Entry("Process", k, "CallType").c_str(), "Disabled", kCallWords);
        box.Processes.push_back(std::move(process));
    }
    return box;
}

// Free texts such as Subject, Body and their separators and prefixes are read raw so their blanks
// survive, while directories and extensions are trimmed.
stOutBox ReadOutBox(IniHandler& ini, const std::string& section, SettingsListener* listener)
{
    const SectionReader in(ini, section, listener);
    stOutBox box;
    box.Dir = in.T("Dir");
    box.PreservFileName = in.B("PreservFileName", "False");
    box.TargetSource = in.E<enSourceType>("TargetSource", "Fix", kSourceWords);
    box.TargetExt = in.T("TargetExt");
    box.TargetSrcCoder = in.E<enCoderType>("TargetSrcCoder", "None", kCoderWords);
    box.TargetSrcIniKey = in.R("TargetSrcIniKey");
    box.Target = in.R("Target");
    box.SubjectSource = in.E<enSourceType>("SubjectSource", "Fix", kSourceWords);
    box.SubjectExt = in.T("SubjectExt");
    box.SubjectSrcCoder = in.E<enCoderType>("SubjectSrcCoder", "None", kCoderWords);
    box.SubjectSrcIniKey = in.R("SubjectSrcIniKey");
    box.Subject = in.R("Subject");
    box.SubjectInsertFieldNames = in.B("SubjectInsertFieldNames", "False");
    box.SubjectSep = in.R("SubjectSep");
    box.SubjectPrefix = in.R("SubjectPrefix");
    box.SubjectCoder = in.E<enCoderType>("SubjectCoder", "None", kCoderWords);
    box.SubjectIniKey = in.R("SubjectIniKey");
    box.BodySource = in.E<enSourceType>("BodySource", "Fix", kSourceWords);
    box.BodyExt = in.T("BodyExt");
    box.BodySrcCoder = in.E<enCoderType>("BodySrcCoder", "None", kCoderWords);
    box.BodySrcIniKey = in.R("BodySrcIniKey");
    box.Body = in.R("Body");
    box.BodyInsertFieldNames = in.B("BodyInsertFieldNames", "False");
    box.BodySep = in.R("BodySep");
    box.BodyPrefix = in.R("BodyPrefix");
    box.BodyCoder = in.E<enCoderType>("BodyCoder", "None", kCoderWords);
    box.BodyIniKey = in.T("BodyIniKey");
    box.Attachments = ReadAttachments(in);
    // Renames use the same 1-based numbering as attachments and processes, and all three names of
    // each are required.
    const std::int32_t renameCount = in.N("RenameCount", "0");
    for (std::int32_t k = 1; k <= renameCount; ++k) {
        stRename rename;
        rename.From = in.T(SectionReader::Entry("Rename", k, "From"));
        rename.ToOk = in.T(SectionReader::Entry("Rename", k, "ToOk"));
        rename.ToErr = in.T(SectionReader::Entry("Rename", k, "ToErr"));
        box.Renames.push_back(std::move(rename));
    }
    box.OkMoveToDir = in.B("OkMoveToDir", "False");
    box.OkMoveDirType = in.E<enDirType>("OkMoveDirType", "NoSub", kDirWords);
    box.OkMoveDirRoot = in.T("OkMoveDirRoot");
    box.ErrMoveToDir = in.B("ErrMoveToDir", "False");
    box.ErrMoveDirType = in.E<enDirType>("ErrMoveDirType", "NoSub", kDirWords);
    box.ErrMoveDirRoot = in.T("ErrMoveDirRoot");
    box.TextB64 = in.B("TextB64", "False");
    return box;
}

// s is the 1-based server number; it names both this Server<s> section and the server's box
// sections.
stServer ReadServer(IniHandler& ini, std::int32_t s, SettingsListener* listener)
{
    const std::string number = std::to_string(s);
    const SectionReader in(ini, "Server" + number, listener);
    stServer server;
    server.Server = in.T("Server");
    server.Login = in.R("Login");
    // Another source of the password makes the key optional, so that the
    // settings file need not hold it at all.
    server.PasswordFile = in.Optional("PasswordFile");
    server.PasswordCommand = in.Optional("PasswordCommand");
    server.TokenCommand = in.Optional("TokenCommand");
    // These keys are read before Password because they decide whether Password is required.
    // SourceOf reporting PasswordSource::Credential for server s has the same effect.
    const bool elsewhere = !server.PasswordFile.empty() || !server.PasswordCommand.empty() ||
                           !server.TokenCommand.empty() ||
                           SourceOf(server, static_cast<std::size_t>(s)) == PasswordSource::Credential;
    // With another source, Password may be missing and reads as empty. Otherwise it is required
    // and read raw, blanks included.
    server.Password = elsewhere ? in.Optional("Password", ValueKind::Raw) : in.R("Password");
    server.SenderAddr = in.T("SenderAddr");
    // Absent ports default to 110 and 25, the standard POP3 and SMTP ports.
    server.POP3Port = in.N("POP3Port", "110");
    server.SMTPPort = in.N("SMTPPort", "25");
    server.IMAP4 = in.B("IMAP4", "False");
    server.SMTPNeedChkLogin = in.B("SMTPNeedChkLogin", "False");
    server.ForeignHanding = in.E<enForeignHandling>("ForeignHanding", "None", kForeignWords);
    server.ForeignDirRoot = in.T("ForeignDirRoot");
    server.ForeignDirType = in.E<enDirType>("ForeignDirType", "NoSub", kDirWords);
    server.ReceiveTLS = ReadTlsMode(in, "ReceiveTLS");
    server.SendTLS = ReadTlsMode(in, "SendTLS");
    server.TLSCAFile = in.Optional("TLSCAFile");
    server.TLSSkipVerify = in.B("TLSSkipVerify", "False");
    // Optional with the Enumeration kind does not trim, so trimming and upper-casing happen here.
    // An absent key leaves AuthMethod empty.
    server.AuthMethod = Upper(Trim(in.Optional("AuthMethod", ValueKind::Enumeration, AuthMethodWords())));
    server.AllowPlainAuth = in.B("AllowPlainAuth", "False");
    const std::int32_t inBoxCount = in.N("InBoxCount", "0");
    for (std::int32_t n = 1; n <= inBoxCount; ++n)
        server.InBoxes.push_back(ReadInBox(ini, "InBox_" + number + "_" + std::to_string(n), listener));
    const std::int32_t outBoxCount = in.N("OutBoxCount", "0");
    for (std::int32_t n = 1; n <= outBoxCount; ++n)
        server.OutBoxes.push_back(ReadOutBox(ini, "OutBox_" + number + "_" + std::to_string(n), listener));
    return server;
}

// The stored text of the file, as the handler reads it before deciphering.
std::string StoredText(const std::string& fileName)
{
    // Binary mode keeps the bytes as stored, and a file that cannot be opened reads as empty text.
    std::ifstream in(fileName, std::ios::binary);
    return IniHandlerEx::StoredText(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                                    true);
}

}  // namespace

stSystem LoadSettings(IniCoder& coder, const std::string& fileName, SettingsListener* listener)
{
    // A listener changes ihoThrowMissing in the options, since Read then handles absent keys
    // itself and reports them.
    IHOptions options = kSettingsOptions;
    if (listener != nullptr)
        options >> ihoThrowMissing;
    IniHandlerEx ini(fileName, options, &coder, true);
    stSystem system;
    const SectionReader schedule(ini, "ConnStart", listener);
    system.AutoConn = schedule.B("AutoConn", "False");
    // Any word other than INTERVAL, including a misspelt one, selects the time-point schedule.
    system.TimePoint = schedule.Word("TimeingType", "Interval", {"INTERVAL", "TIMEPOINT"}) != "INTERVAL";
    // Interval fields are unsigned 16-bit and point fields signed; both keep only the low 16 bits
    // of the number, as N16 does.
    system.IDay = schedule.N16<std::uint16_t>("IDay", "0");
    system.IHour = schedule.N16<std::uint16_t>("IHour", "1");
    system.IMin = schedule.N16<std::uint16_t>("IMin", "0");
    system.ISec = schedule.N16<std::uint16_t>("ISec", "0");
    // 1 for DAY, 0 for any other word.
    system.PMonthWeek = schedule.Word("PMonthWeek", "Day", {"DAY", "WEEK"}) == "DAY" ? 1 : 0;
    system.PDay = schedule.N16<std::int16_t>("PDay", "0");
    system.PHour = schedule.N16<std::int16_t>("PHour", "10");
    system.PMin = schedule.N16<std::int16_t>("PMin", "0");
    system.PSec = schedule.N16<std::int16_t>("PSec", "0");
    // A temporary reader for the one System key; a missing ServerCount gives no servers.
    const std::int32_t serverCount = SectionReader(ini, "System", listener).N("ServerCount", "0");
    for (std::int32_t s = 1; s <= serverCount; ++s)
        system.Servers.push_back(ReadServer(ini, s, listener));
    return system;
}

void SaveSchedule(const stSystem& system, IniCoder& coder, const std::string& fileName)
{
    // Constructing the handler reads the file through coder, after which coder.IsOk tells whether
    // it deciphered.
    IniHandlerEx ini(fileName, kSettingsOptions, &coder, true);
    // The handler reads a file that does not decipher as empty; writing the
    // schedule would then replace every server with nothing.
    if (!coder.IsOk() && !StoredText(fileName).empty())
        throw QorvFileExcept(702, QorvErrPos("Config", "app::SaveSchedule"), StrVector(fileName));
    // to_string promotes the 16-bit fields to int, so a PDay of -1 writes "-1" and an IHour of
    // 65535 writes "65535", and N16 reads both back unchanged.
    const auto number = [](auto value) { return std::to_string(value); };
    ini.SetValue("ConnStart", "AutoConn", system.AutoConn ? "True" : "False");
    // The words written are the ones LoadSettings recognises, so for values it produced, a save
    // followed by a load gives the same schedule.
    ini.SetValue("ConnStart", "TimeingType", system.TimePoint ? "TimePoint" : "Interval");
    ini.SetValue("ConnStart", "IDay", number(system.IDay));
    ini.SetValue("ConnStart", "IHour", number(system.IHour));
    ini.SetValue("ConnStart", "IMin", number(system.IMin));
    ini.SetValue("ConnStart", "ISec", number(system.ISec));
    ini.SetValue("ConnStart", "PMonthWeek", system.PMonthWeek == 1 ? "Day" : "Week");
    ini.SetValue("ConnStart", "PDay", number(system.PDay));
    ini.SetValue("ConnStart", "PHour", number(system.PHour));
    ini.SetValue("ConnStart", "PMin", number(system.PMin));
    ini.SetValue("ConnStart", "PSec", number(system.PSec));
}

}  // namespace app
