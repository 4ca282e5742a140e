#pragma once

#include "platform/TlsSettings.h"
#include "textcoders/CoderType.h"
#include "textcoders/IniCoder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The configuration that the settings file drives: the connection schedule and
// the mail servers with their inboxes and outboxes. Plain value types, copied
// whole; each worker works on its own copy.

// What happens to received mail that belongs to no inbox.
enum enForeignHandling : std::uint8_t { fhNone, fhDelete, fhMoveTo };
// Sub-folder scheme under a target root.
enum enDirType : std::uint8_t { dtNoSub, dtYear, dtMonth, dtDay };
// Where an inbox looks for its identifier.
enum enIdentFrom : std::uint8_t { ifSubject, ifBody, ifSender };
// Where a part of an outgoing message comes from; srcFix takes the literal field.
enum enSourceType : std::uint8_t { srcFix, srcText, srcTextTab, srcIni, srcXmlDbEnv };
// How a process of an inbox is started after a cycle.
enum enProcCallType : std::uint8_t { pcDisabled, pcWaitForEnd, pcNoWait };

struct stAttachment {
    std::string Name;
    std::string Ext;

    bool operator==(const stAttachment&) const = default;
};

struct stProcess {
    std::string Name;
    enProcCallType CallType = pcDisabled;

    bool operator==(const stProcess&) const = default;
};

struct stRename {
    std::string From;
    std::string ToOk;
    std::string ToErr;

    bool operator==(const stRename&) const = default;
};

struct stInBox {
    std::string Dir;
    enIdentFrom IdentFrom = ifSubject;
    std::string IdentPrefix;
    enCoderType IdentCoded = cdNone;
    std::string IdentIniKey;
    std::string IdentString;
    std::string SubjectFileExt;
    std::string BodyFileExt;
    std::vector<stAttachment> Attachments;
    std::vector<stProcess> Processes;

    bool operator==(const stInBox&) const = default;
};

struct stOutBox {
    std::string Dir;
    bool PreservFileName = false;

    enSourceType TargetSource = srcFix;
    std::string TargetExt;
    enCoderType TargetSrcCoder = cdNone;
    std::string TargetSrcIniKey;
    std::string Target;

    enSourceType SubjectSource = srcFix;
    std::string SubjectExt;
    enCoderType SubjectSrcCoder = cdNone;
    std::string SubjectSrcIniKey;
    std::string Subject;
    bool SubjectInsertFieldNames = false;
    std::string SubjectSep;
    std::string SubjectPrefix;
    enCoderType SubjectCoder = cdNone;
    std::string SubjectIniKey;

    enSourceType BodySource = srcFix;
    std::string BodyExt;
    enCoderType BodySrcCoder = cdNone;
    std::string BodySrcIniKey;
    std::string Body;
    bool BodyInsertFieldNames = false;
    std::string BodySep;
    std::string BodyPrefix;
    enCoderType BodyCoder = cdNone;
    std::string BodyIniKey;

    std::vector<stAttachment> Attachments;
    std::vector<stRename> Renames;
    bool OkMoveToDir = false;
    enDirType OkMoveDirType = dtNoSub;
    std::string OkMoveDirRoot;
    bool ErrMoveToDir = false;
    enDirType ErrMoveDirType = dtNoSub;
    std::string ErrMoveDirRoot;
    bool TextB64 = false;

    bool operator==(const stOutBox&) const = default;
};

struct stServer {
    std::string Server;
    std::string Login;
    std::string Password;
    // Where the password comes from instead of Password: a file whose first
    // line it is, or a program (started without a shell) whose first output
    // line it is. A systemd credential "ServerN.Password" goes before both.
    std::string PasswordFile;
    std::string PasswordCommand;
    // How to sign in: AuthMethod's word in upper case ("AUTO", "PLAIN",
    // "SCRAM-SHA-256", ...), empty when the key is missing (the sign-in of
    // old). A word the agent does not know is kept, and the server skipped.
    std::string AuthMethod;
    // A program (started without a shell) whose first output line is an
    // OAuth 2.0 access token, run once per connection.
    std::string TokenCommand;
    // PLAIN, LOGIN, passwords and tokens may go over a connection without
    // encryption when an AuthMethod is set.
    bool AllowPlainAuth = false;
    std::string SenderAddr;
    std::int32_t POP3Port = 0;
    std::int32_t SMTPPort = 0;
    bool IMAP4 = false;
    bool SMTPNeedChkLogin = false;
    enForeignHandling ForeignHanding = fhNone;
    std::string ForeignDirRoot;
    enDirType ForeignDirType = dtNoSub;
    // Encryption of receiving and of sending; empty for a word the agent does
    // not know, on which it refuses to connect rather than send in plain text.
    std::optional<platform::TlsMode> ReceiveTLS = platform::TlsMode::None;
    std::optional<platform::TlsMode> SendTLS = platform::TlsMode::None;
    std::string TLSCAFile;       // a CA file trusted beside the system's certificates
    bool TLSSkipVerify = false;  // no certificate check (a warning at every connection)
    std::vector<stInBox> InBoxes;
    std::vector<stOutBox> OutBoxes;

    bool operator==(const stServer&) const = default;
};

// The configuration root. The fields up to PSec are the schedule block.
struct stSystem {
    bool AutoConn = false;   // automatic cycles; false: only on command
    bool TimePoint = false;  // false: every interval; true: at a fixed time
    std::uint16_t IDay = 0;  // interval
    std::uint16_t IHour = 0;
    std::uint16_t IMin = 0;
    std::uint16_t ISec = 0;
    std::uint8_t PMonthWeek = 0;  // fixed time repeats: 1 daily, 0 weekly
    std::int16_t PDay = 0;        // weekly: 1 Monday ... 7 Sunday
    std::int16_t PHour = 0;       // fixed time of day
    std::int16_t PMin = 0;
    std::int16_t PSec = 0;
    std::vector<stServer> Servers;

    bool operator==(const stSystem&) const = default;
};

namespace app {

// The TLS settings a client of the server gets for one direction.
inline platform::TlsSettings TlsFor(const stServer& server, platform::TlsMode mode)
{
    return {mode, server.TLSCAFile, !server.TLSSkipVerify};
}

// The settings word of an encryption choice: "None", "STARTTLS" or "TLS".
inline const char* TlsModeWord(platform::TlsMode mode)
{
    switch (mode) {
    case platform::TlsMode::StartTls:
        return "STARTTLS";
    case platform::TlsMode::Implicit:
        return "TLS";
    case platform::TlsMode::None:
        break;
    }
    return "None";
}

// The settings file in the working folder, and the key of its cipher.
inline constexpr const char* kSettingsFileName = "./Vendalorn.ini";
inline constexpr const char* kSettingsKey = "31740428";

// How the load reads a value: T trimmed, R raw, B boolean, E enumeration, N number.
enum class ValueKind { Trimmed, Raw, Boolean, Enumeration, Number };

// One key as the load reads it, in load order.
struct KeyRead {
    std::string section;  // as the load names it: "Server1", "InBox_1_2"
    std::string key;      // likewise: "POP3Port", "Attachment1Name"
    ValueKind kind = ValueKind::Raw;
    bool required = false;             // no default: its absence ends the load
    std::optional<std::string> value;  // the file's text, none when the key is absent
    std::vector<std::string> words;    // Enumeration, Boolean: the words it knows (upper case)
};

// Hears every key the load reads. With a listener, a missing required key
// does not end the load: the listener hears of it and the load goes on with
// an empty value, so that one pass finds every problem of a file.
class SettingsListener {
public:
    virtual void OnKey(const KeyRead& read) = 0;

protected:
    ~SettingsListener() = default;
};

// Reads the whole configuration from the enciphered settings file.
//
// Keys are read in a fixed order, and the first required key that is missing
// ends the load: QorvIniExcept 551 "A %1 szekció nem található!" (section, in
// upper case) or 552 "A %1 kulcs nem található!" (key, in upper case); 550
// when the file cannot be opened. A file that does not decipher reads as
// empty: the defaults of the schedule and no servers. Names match in any case.
//
// Password is required only when neither PasswordFile nor PasswordCommand is
// set and no credential for the server is passed (CredentialFile).
stSystem LoadSettings(IniCoder& coder, const std::string& fileName = kSettingsFileName,
                      SettingsListener* listener = nullptr);

// Writes the schedule fields back into section "ConnStart". The file is
// rewritten with upper-case names, sorted and without comments; every other
// section keeps its values. A file that does not decipher is left as it is
// and QorvFileExcept 702 is raised, so its contents are never replaced by the
// schedule alone; the same error reports a failed write.
void SaveSchedule(const stSystem& system, IniCoder& coder, const std::string& fileName = kSettingsFileName);

}  // namespace app
