/*
 * Sends each sample message through the send side's raw text builder and checks the result three
 * ways. Every header line stays ASCII and within length limits, the receive side parses back the
 * same subject, text, sender name and attachments, and Python's email package, run as a child
 * process, reads the same subject, text and attachments. Each check starts from a freshly built
 * message written into its own temporary directory.
 */
#include "TempDir.h"
#include "mail/Charset.h"
#include "mail/LumoMsg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// What the send side writes, read back by this system's receive side and by
// Python's email package (as a standard mail program reads it): the same
// subject, text, file names and bytes.

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// One sample: a label for the test name, the body transfer encoding, the subject, the text lines
// and the attachments as name and byte pairs.
struct Message {
    const char* what;
    TTextEncoding encoding;
    std::string subject;
    std::vector<std::string> text;
    Files files;
};

// Builds 3000 bytes with a multiply-and-wrap formula, starting with a NUL and including high
// bytes, so the attachment cannot pass as text.
std::string Binary()
{
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>((i * 7919) % 256);
    return bytes;
}

// A non-ASCII phrase long enough that, once encoded, it must be split across header lines; it is
// used as a subject and as a file name.
const std::string kLongHungarian =
    "\xC3\xA9ves \xC3\xB6sszes\xC3\xADt\xC5\x91 jelent\xC3\xA9s a 2026. \xC3\xBCzleti "
    "\xC3\xA9vr\xC5\x91l, \xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91 t\xC3\xBCk\xC3\xB6rf\xC3\xBAr\xC3\xB3g\xC3\xA9p "
    "\xE2\x80\x93 v\xC3\xA9gleges v\xC3\xA1ltozat";

// Attachment names cover non-ASCII text, a semicolon and quotes that need parameter quoting, a
// 140-character ASCII name and a long non-ASCII name. Every row except the last two shares them.
std::vector<Message> Messages()
{
    const Files files = {
        {"\xC3\xB6sszes\xC3\xADt\xC5\x91.csv", "cikk;db\r\nalma;3\r\n"},
        {"Jelent\xC3\xA9s; v\xC3\xA9gleges 'v2'.pdf", Binary()},
        {std::string(140, 'n') + ".xlsx", "PK\x03\x04"},
        {kLongHungarian + ".xlsx", "long name"},
    };
    return {
        {"EightBit",
         te8Bit,
         "\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91 havi \xC3\xB6sszes\xC3\xADt\xC5\x91",
         {"\xC3\x9C"
          "dv\xC3\xB6zlet,",
          "a mell\xC3\xA9kelt f\xC3\xA1jlok."},
         files},
        {"Base64", teBase64, kLongHungarian + " " + kLongHungarian, {"Sz\xC3\xB6veg"}, files},
        {"LongSubjectNoFiles", te8Bit, kLongHungarian + " " + kLongHungarian, {"plain"}, {}},
        {"AsciiOnly", te8Bit, "Monthly figures", {"Hello"}, {{"report.pdf", "%PDF"}}},
    };
}

// Fills a message, attaches the files, builds the raw lines and joins them with CRLF, as they
// would go over SMTP.
std::string Sent(const Message& m, const testsupport::TempDir& dir)
{
    TLumoMsg msg;
    msg.From = "alice@example.org";
    msg.UserName =
        "Kov\xC3\xA1"
        "cs \xC3\x89va";
    msg.SendTo = "bob@example.com";
    msg.Date = "Sat, 5 Dec 2026 09:05:03 GMT";
    msg.TextEncoding = m.encoding;
    msg.Subject = m.subject;
    msg.Text = m.text;
    int folder = 0;
    for (const auto& [name, bytes] : m.files)
        msg.AttachedFiles.Add(dir.Write(std::to_string(++folder) + "/" + name, bytes).string());
    msg.FillRawMail();
    std::string raw;
    for (const std::string& line : msg.RawMail)
        raw += line + "\r\n";
    return raw;
}

// Turns each pair of hex digits into one byte; a trailing odd digit is ignored.
std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

struct PythonView {
    std::string subject;
    std::string text;
    Files files;
};

// Prefers the system interpreter when it exists and otherwise relies on the search path.
std::string Python()
{
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// The helper script prints lines of a kind word followed by hex fields. Hex keeps spaces and
// arbitrary bytes in names and bodies from breaking the whitespace-split parse.
PythonView ReadWithPython(const std::filesystem::path& eml)
{
    const std::string command =
        Python() + " " + std::string(TEST_SOURCE_DIR) + "/read_with_python_email.py '" + eml.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot start " + command);
    std::string output;
    char buffer[4096];
    while (const std::size_t count = fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, count);
    PythonView view;
    std::istringstream lines(output);
    std::string kind, first, second;
    // Any token other than the three known kinds means the script failed or printed something
    // else, and the whole output is reported.
    while (lines >> kind) {
        if (kind == "subject" && lines >> first)
            view.subject = Unhex(first);
        else if (kind == "text" && lines >> first)
            view.text = Unhex(first);
        else if (kind == "attachment" && lines >> first >> second)
            view.files.emplace_back(Unhex(first), Unhex(second));
        else
            throw std::runtime_error("unexpected output of Python's email package: " + output);
    }
    return view;
}

class SendReceiveRoundTrip : public testing::TestWithParam<Message> {};

// Header text a server without SMTPUTF8 passes: ASCII only, in the message's
// header block and in the parts' headers; short lines wherever a name goes.
TEST_P(SendReceiveRoundTrip, HeadersStayAsciiAndShort)
{
    testsupport::TempDir dir;
    const std::string raw = Sent(GetParam(), dir);
    std::istringstream lines(raw);
    bool inHeader = true;
    for (std::string line; std::getline(lines, line);) {
        // Every line from Sent ends in CRLF; getline drops the LF and this drops the CR.
        line.pop_back();  // the CR
        // A boundary line starts a part's header block and an empty line ends one. The flag starts
        // true for the message's own headers.
        if (line.starts_with("----_LUMO_bound_"))
            inHeader = true;
        else if (line.empty())
            inHeader = false;
        if (!inHeader)
            continue;
        EXPECT_TRUE(mail::IsAscii(line)) << line;
        // Lines carrying encoded words or a file name parameter are the ones a long name could
        // stretch, so only they are held to 76 characters.
        if (line.find("=?") != std::string::npos || line.find("name") != std::string::npos) {
            EXPECT_LE(line.size(), 76u) << line;
        }
    }
}

TEST_P(SendReceiveRoundTrip, ReceiveSideReadsTheSameNamesAndBytes)
{
    testsupport::TempDir dir;
    TLumoMsg received;
    received.SetRawMailText(Sent(GetParam(), dir));
    EXPECT_EQ(received.Subject, GetParam().subject);
    EXPECT_EQ(received.Text, GetParam().text);
    // The sender's display name must survive encoding and decoding into From.
    EXPECT_THAT(received.From, testing::HasSubstr("Kov\xC3\xA1"
                                                  "cs \xC3\x89va"));
    Files files;
    // Attachments are compared in order, so the receive side must keep the order they were
    // attached in.
    for (const TAttachedFile& file : received.AttachedFiles)
        files.emplace_back(file.FileName, file.Body);
    EXPECT_EQ(files, GetParam().files);
}

TEST_P(SendReceiveRoundTrip, PythonEmailReadsTheSameNamesAndText)
{
    testsupport::TempDir dir;
    const auto eml = dir.Write("sent.eml", Sent(GetParam(), dir));
    const PythonView view = ReadWithPython(eml);
    EXPECT_EQ(view.subject, GetParam().subject);
    // Python may join the text lines differently, so each line is only required to appear in its
    // text.
    for (const std::string& line : GetParam().text)
        EXPECT_THAT(view.text, testing::HasSubstr(line));
    EXPECT_EQ(view.files, GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(Messages, SendReceiveRoundTrip, testing::ValuesIn(Messages()),
                         [](const auto& param) { return std::string(param.param.what); });

}  // namespace
