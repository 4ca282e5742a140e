/*
 * Implements the mail subcommand. RunMail parses the arguments. RunParse then reads the file into
 * a TLumoMsg, hashes each attachment, saves it if asked, and only after that prints a listing or a
 * JSON object. Attachment records point into the message's attachment list, so the message must
 * outlive them. A read, parse or save failure ends with status 1 and nothing on standard output;
 * an argument error ends with status 2 and the usage text.
 */
#include "app/Json.h"
#include "cli/Command.h"

#include "mail/LumoMsg.h"
#include "platform/PlatformError.h"
#include "platform/RegularFile.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace cli {

namespace {

constexpr char kUsage[] =
    "Usage: vendalorn-cli mail parse FILE [--json] [--save-attachments DIR]\n"
    "\n"
    "Parses a stored message (.eml, lines ended by CR LF or LF) the way mail is\n"
    "read when it is received, and shows its header fields, its text lines and\n"
    "its attachments with name, content type, size and SHA-256.\n"
    "\n"
    "  --json                   print one JSON object instead of the listing\n"
    "  --save-attachments DIR   write the attachments into DIR (made if missing);\n"
    "                           names are reduced to plain file names, and a name\n"
    "                           that is taken gets \" (2)\", \" (3)\" ... added, so\n"
    "                           nothing is written outside DIR or overwritten\n"
    "\n"
    "Texts are shown byte for byte; control characters appear as \\xNN. In JSON,\n"
    "bytes that are not UTF-8 are given as the Latin-1 characters of the same codes.\n"
    "A file that cannot be read or parsed ends with a message and exit status 1.\n";

struct Options {
    std::string file;
    bool json = false;
    std::string saveDir;
};

struct Attachment {
    // Points into the AttachedFiles of the message being shown, and stays valid only while that
    // message lives unchanged.
    const TAttachedFile* file;
    std::string sha256;
    // The path the attachment was written to; empty when attachments are not saved.
    std::string savedAs;
};

int UsageError(const Invocation& invocation, const std::string& message)
{
    invocation.err << "vendalorn-cli mail: " << message << "\n\n" << kUsage;
    return 2;
}

std::string Sha256Hex(const std::string& bytes)
{
    // The buffer has room for any digest. SHA-256 yields 32 bytes, written as 64 lowercase hex
    // digits, high half of each byte first.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw platform::Error("SHA-256 is not available.");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The message file; a FIFO or a folder is refused at once.
std::string ReadFile(const std::string& path)
{
    std::string bytes, reason;
    // The reason given by ReadRegularFile becomes part of the thrown message, which RunParse
    // reports with status 1.
    if (!platform::ReadRegularFile(path, bytes, reason))
        throw platform::StreamError("Cannot open \"" + path + "\": " + reason);
    return bytes;
}

// Shows untrusted text safely on a terminal: control characters as \xNN.
std::string Printable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        // Tab is kept. Other bytes below 0x20 and DEL are escaped, so an escape byte becomes
        // "\x1B". Bytes of 0x80 and above pass unchanged, which keeps UTF-8 text readable.
        if ((code < 0x20 && c != '\t') || code == 0x7F) {
            result += "\\x";
            result += kHex[code >> 4];
            result += kHex[code & 15];
        } else {
            result += c;
        }
    }
    return result;
}

// The name an attachment is saved under: a plain file name, never a path,
// never "." or "..", without control characters and of a length every file
// system takes.
std::string PlainFileName(const std::string& name, std::size_t ordinal)
{
    // Only what follows the last '/' is kept, so "../../x.pdf" becomes "x.pdf".
    std::string plain = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    std::erase_if(plain, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (plain.size() > 200)
        plain.erase(0, plain.size() - 200);
    if (plain.empty() || plain == "." || plain == "..")
        plain = "attachment-" + std::to_string(ordinal);
    return plain;
}

std::string NumberedName(const std::string& name, int number)
{
    const std::size_t dot = name.rfind('.');
    // The number goes before the last dot: "report.pdf" with 2 gives "report (2).pdf", and
    // "a.tar.gz" gives "a.tar (2).gz". A leading dot is not treated as an extension, so ".profile"
    // gives ".profile (2)".
    const std::size_t split = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, split) + " (" + std::to_string(number) + ")" + name.substr(split);
}

// Creates the file exclusively, so that an existing file (or a link planted
// in the folder) is never written through; a taken name gets a number.
std::string SaveAttachment(const std::filesystem::path& dir, const TAttachedFile& file, std::size_t ordinal)
{
    const std::string plain = PlainFileName(file.FileName, ordinal);
    for (int number = 1;; ++number) {
        const std::filesystem::path path = dir / (number == 1 ? plain : NumberedName(plain, number));
        // O_CREAT with O_EXCL fails on any existing entry, links included, so only a file this
        // call creates is ever written.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A taken name moves on to the next number ("x.pdf", then "x (2).pdf", "x (3).pdf" and so
        // on) until a name is free.
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw platform::StreamError("Cannot create \"" + path.string() + "\": " + std::strerror(errno));
        std::string_view rest = file.Body;
        while (!rest.empty()) {
            const ssize_t written = ::write(fd, rest.data(), rest.size());
            // write may store fewer bytes than asked for, or be interrupted; the loop resumes with
            // the remaining bytes.
            if (written < 0 && errno == EINTR)
                continue;
            // A partly written file is removed before throwing, so a failed save leaves no
            // fragment behind.
            if (written < 0) {
                const std::string reason = std::strerror(errno);
                ::close(fd);
                ::unlink(path.c_str());
                throw platform::StreamError("Cannot write \"" + path.string() + "\": " + reason);
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        // A failed close is treated as a write failure, and the file is removed.
        if (::close(fd) != 0) {
            const std::string reason = std::strerror(errno);
            ::unlink(path.c_str());
            throw platform::StreamError("Cannot write \"" + path.string() + "\": " + reason);
        }
        return path.string();
    }
}

struct HeaderField {
    const char* label;
    const char* jsonKey;
    // A pointer to member lets one table drive both the listing and the JSON, with the same fields
    // in the same order.
    std::string TLumoMsg::*value;
};

constexpr HeaderField kFields[] = {
    {"From", "from", &TLumoMsg::From},
    {"Sender", "sender", &TLumoMsg::Sender},
    {"To", "to", &TLumoMsg::SendTo},
    {"CC", "cc", &TLumoMsg::CC},
    {"Reply-To", "replyTo", &TLumoMsg::ReplyTo},
    {"Return-Path", "returnPath", &TLumoMsg::ReturnPath},
    {"Date", "date", &TLumoMsg::Date},
    {"Subject", "subject", &TLumoMsg::Subject},
    {"Message-Id", "messageId", &TLumoMsg::MessageId},
    {"In-Reply-To", "inReplyTo", &TLumoMsg::InReplyTo},
    {"Content-Type", "contentType", &TLumoMsg::ContentType},
    {"Content-Transfer-Encoding", "contentTransferEncoding", &TLumoMsg::ContentTransferEncoding},
};

void PrintListing(std::ostream& out, const TLumoMsg& msg, const std::vector<Attachment>& attachments)
{
    // Empty header fields are left out of the listing, while the JSON always holds every key.
    for (const HeaderField& field : kFields)
        if (!(msg.*field.value).empty())
            out << field.label << ": " << Printable(msg.*field.value) << "\n";
    // Prints "1 line", but "0 lines" and "2 lines".
    out << "\nText (" << msg.Text.size() << (msg.Text.size() == 1 ? " line" : " lines") << "):\n";
    for (const std::string& line : msg.Text)
        out << "  " << Printable(line) << "\n";
    out << "\nAttachments (" << attachments.size() << "):\n";
    for (const Attachment& attachment : attachments) {
        out << "  " << Printable(attachment.file->FileName) << "\n"
            << "    type " << Printable(attachment.file->MimeType) << ", " << attachment.file->Body.size()
            << " bytes, sha256 " << attachment.sha256 << "\n";
        if (!attachment.savedAs.empty())
            out << "    saved as " << Printable(attachment.savedAs) << "\n";
    }
}

void PrintJson(std::ostream& out, const TLumoMsg& msg, const std::vector<Attachment>& attachments)
{
    out << "{";
    // Each field is followed by a comma, which stays valid JSON because the "text" key always
    // follows.
    for (const HeaderField& field : kFields)
        out << app::JsonString(field.jsonKey) << ":" << app::JsonString(msg.*field.value) << ",";
    out << "\"text\":[";
    for (std::size_t i = 0; i < msg.Text.size(); ++i)
        out << (i ? "," : "") << app::JsonString(msg.Text[i]);
    out << "],\"attachments\":[";
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const Attachment& attachment = attachments[i];
        out << (i ? "," : "") << "{\"name\":" << app::JsonString(attachment.file->FileName)
            << ",\"contentType\":" << app::JsonString(attachment.file->MimeType)
            << ",\"size\":" << attachment.file->Body.size() << ",\"sha256\":\"" << attachment.sha256 << "\"";
        if (!attachment.savedAs.empty())
            out << ",\"savedAs\":" << app::JsonString(attachment.savedAs);
        out << "}";
    }
    out << "]}\n";
}

int RunParse(const Invocation& invocation, const Options& options)
{
    TLumoMsg msg;
    std::vector<Attachment> attachments;
    try {
        msg.SetRawMailText(ReadFile(options.file));
        if (!options.saveDir.empty())
            std::filesystem::create_directories(options.saveDir);
        std::size_t ordinal = 0;
        for (const TAttachedFile& file : msg.AttachedFiles) {
            Attachment attachment{&file, Sha256Hex(file.Body), {}};
            if (!options.saveDir.empty())
                attachment.savedAs = SaveAttachment(options.saveDir, file, ++ordinal);
            attachments.push_back(std::move(attachment));
        }
    } catch (const platform::Error& error) {
        invocation.err << "vendalorn-cli mail: " << options.file << ": " << error.what() << "\n";
        return 1;
    } catch (const std::filesystem::filesystem_error& error) {
        invocation.err << "vendalorn-cli mail: cannot make the folder \"" << options.saveDir
                       << "\": " << error.code().message() << "\n";
        return 1;
    }
    // Nothing is printed unless every save succeeded. If one save fails after others, the earlier
    // files stay in the folder.
    if (options.json)
        PrintJson(invocation.out, msg, attachments);
    else
        PrintListing(invocation.out, msg, attachments);
    return 0;
}

}  // namespace

int RunMail(const Invocation& invocation)
{
    if (WantsHelp(invocation.args)) {
        invocation.out << kUsage;
        return 0;
    }
    const std::vector<std::string>& args = invocation.args;
    if (args.empty())
        return UsageError(invocation, "expected an operation");
    if (args[0] != "parse")
        return UsageError(invocation, "unknown operation '" + args[0] + "'");
    Options options;
    // Options are read from the second argument on, and may come before or after the file name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--save-attachments") {
            // An empty folder name is refused in both spellings, since an empty saveDir would mean
            // no saving at all.
            if (i + 1 == args.size() || args[i + 1].empty())
                return UsageError(invocation, "--save-attachments needs a folder");
            options.saveDir = args[++i];
        } else if (arg.starts_with("--save-attachments=")) {
            // 19 is the length of "--save-attachments=".
            options.saveDir = arg.substr(19);
            if (options.saveDir.empty())
                return UsageError(invocation, "--save-attachments needs a folder");
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return UsageError(invocation, "unknown option '" + arg + "'");
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            return UsageError(invocation, "expected one message file");
        }
    }
    if (options.file.empty())
        return UsageError(invocation, "expected a message file");
    return RunParse(invocation, options);
}

}  // namespace cli
