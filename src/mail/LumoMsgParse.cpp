#include "mail/LumoMsg.h"

#include "mail/LumoMIME.h"
#include "mail/LumoMsgText.h"
#include "mail/LumoUtil.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cctype>
#include <charconv>

using mail::msgtext::LineViews;
using mail::msgtext::Lower;
using mail::msgtext::Trim;
using mail::msgtext::Upper;

namespace {

// Nested multiparts and embedded messages are parsed recursively; a hostile
// message must not be able to exhaust the stack.
constexpr int kMaxNesting = 100;

struct SubHeaders {
    std::string type;
    std::string name;
    std::string encoding;
};

bool StartsWithContent(std::string_view line)
{
    constexpr std::string_view prefix = "CONTENT-";
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != prefix[i])
            return false;
    return true;
}

// The lines of the header block that lumo_FindFieldInHeaders reads (leading
// empty lines skipped, up to the next empty line) that a lookup of a
// "Content-" field can find: those fields with their continuation lines. Only
// these are copied out of the views, so a part without any empty line (a
// damaged or hostile one) is not copied whole.
std::vector<std::string> HeaderBlock(const LineViews& lines)
{
    auto line = std::find_if(lines.begin(), lines.end(),
                             [](std::string_view text) { return !text.empty(); });
    std::vector<std::string> block;
    bool keep = false;
    for (; line != lines.end() && !line->empty(); ++line) {
        const bool continuation = line->front() == ' ' || line->front() == '\t';
        if (!continuation)
            keep = StartsWithContent(*line);
        if (keep)
            block.emplace_back(*line);
    }
    return block;
}

bool FindField(std::string_view name, const std::vector<std::string>& block, std::string& line)
{
    return lumo_FindFieldInHeaders(name, block, line);
}

// lumo_DeleteHeaders on line views.
void DeleteHeaders(LineViews& lines)
{
    auto isBlank = [](std::string_view line) { return Trim(line).empty(); };
    auto body = std::find_if(lines.begin(), lines.end(), isBlank);
    body = std::find_if_not(body, lines.end(), isBlank);
    lines.erase(lines.begin(), body);
}

bool Contains(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

// The platform's file-extension rule, with "/" as the only separator.
std::string ChangeFileExt(const std::string& name, std::string_view extension)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return name + std::string(extension);
    return name.substr(0, dot) + std::string(extension);
}

std::string CleanAttachmentName(std::string name)
{
    std::erase_if(name, [](char c) { return std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos; });
    return name;
}

std::vector<std::string> ToStrings(const LineViews& lines)
{
    return std::vector<std::string>(lines.begin(), lines.end());
}

void Append(std::vector<std::string>& target, std::vector<std::string>&& lines)
{
    target.insert(target.end(), std::make_move_iterator(lines.begin()),
                  std::make_move_iterator(lines.end()));
}

// The steps of the parse, working on views into the raw message.
class MessageParser {
public:
    explicit MessageParser(TLumoMsg& message) : msg_(message) {}

    void Parse(LineViews rawMail);

private:
    void GetBasicHeaders();
    SubHeaders GetSubHeaders(const LineViews& lines) const;
    void ParseMsg2(LineViews& lines, int depth);
    void ExtractParts(std::vector<LineViews>& parts, LineViews lines, int depth) const;
    void ProcessAttach(const LineViews& lines, const std::string& type, std::string name,
                       const std::string& encoding);
    static bool FindUUAttachs(const LineViews& lines, std::size_t& index, std::string& name);
    void AppendReadableText(LineViews& lines, const std::string& encoding);

    TLumoMsg& msg_;
};

void MessageParser::Parse(LineViews rawMail)
{
    if (rawMail.empty())
        return;
    const auto headerEnd = std::find_if(rawMail.begin(), rawMail.end(),
                                        [](std::string_view line) { return line.empty(); });
    msg_.Headers.insert(msg_.Headers.end(), rawMail.begin(), headerEnd);
    GetBasicHeaders();
    ParseMsg2(rawMail, 0);
}

void MessageParser::GetBasicHeaders()
{
    if (msg_.Headers.empty())
        return;
    const std::string& firstLine = msg_.Headers.front();
    // The envelope line "From sender date" of a mailbox file.
    msg_.From = firstLine.size() > 5 ? firstLine.substr(5, 72) : std::string();

    struct Field {
        const char* name;
        std::string TLumoMsg::*target;
        std::string (*treat)(std::string_view);
    };
    static constexpr auto unchanged = [](std::string_view value) { return std::string(value); };
    static const Field fields[] = {
        {"FROM:", &TLumoMsg::From, lumo_ConvertCharSet},
        {"SENDER:", &TLumoMsg::Sender, lumo_FormatAddress},
        {"MESSAGE-ID:", &TLumoMsg::MessageId, unchanged},
        {"IN-REPLY-TO:", &TLumoMsg::InReplyTo, unchanged},
        {"RETURN-PATH:", &TLumoMsg::ReturnPath, unchanged},
        {"REPLY-TO:", &TLumoMsg::ReplyTo, lumo_FormatAddress},
        {"TO:", &TLumoMsg::SendTo, lumo_FormatAddress},
        {"CC:", &TLumoMsg::CC, lumo_FormatAddress},
        {"DATE:", &TLumoMsg::Date, unchanged},
        {"SUBJECT:", &TLumoMsg::Subject, lumo_ConvertCharSet},
    };
    std::string line;
    for (const Field& field : fields)
        if (lumo_FindFieldInHeaders(field.name, msg_.Headers, line))
            msg_.*field.target = field.treat(lumo_GetFieldValueFromLine(field.name, line));

    msg_.ContentType = lumo_FindFieldInHeaders("CONTENT-TYPE:", msg_.Headers, line)
                           ? Upper(lumo_GetFieldValueFromLine("CONTENT-TYPE:", line))
                           : "TEXT/PLAIN";
    msg_.ContentTransferEncoding =
        lumo_FindFieldInHeaders("CONTENT-TRANSFER-ENCODING:", msg_.Headers, line)
            ? Upper(lumo_GetFieldValueFromLine("CONTENT-TRANSFER-ENCODING:", line))
            : "7BIT";
}

SubHeaders MessageParser::GetSubHeaders(const LineViews& lines) const
{
    const std::vector<std::string> block = HeaderBlock(lines);
    SubHeaders result;
    std::string line;
    if (FindField("CONTENT-TYPE:", block, line)) {
        result.type = Upper(lumo_GetFieldValueFromLine("CONTENT-TYPE:", line));
        result.name = lumo_GetFieldValueFromLine("NAME", line);
    } else {
        result.type = "TEXT/PLAIN";
    }
    result.encoding = FindField("CONTENT-TRANSFER-ENCODING:", block, line)
                          ? Upper(lumo_GetFieldValueFromLine("CONTENT-TRANSFER-ENCODING:", line))
                          : "7BIT";
    if (result.name.empty() && FindField("CONTENT-DISPOSITION:", block, line))
        result.name = lumo_GetFieldValueFromLine("FILENAME", line);
    if (!result.name.empty()) {
        std::string_view name = result.name;
        name.remove_prefix(1);  // the "=" of the parameter
        name = Trim(name.substr(0, name.find(';')));
        result.name = lumo_ConvertCharSet(lumo_UnQuote(name));
    }
    result.name = std::string(Trim(result.name));
    return result;
}

void MessageParser::ParseMsg2(LineViews& lines, int depth)
{
    if (depth > kMaxNesting)
        throw platform::Error("The message nests parts more than " + std::to_string(kMaxNesting) +
                              " levels deep.");
    const SubHeaders sub = GetSubHeaders(lines);
    const std::string& type = sub.type;
    const std::string& encoding = sub.encoding;

    if (!Contains(type, "TEXT")) {
        if (Contains(type, "MULTIPART")) {
            std::vector<LineViews> parts;
            ExtractParts(parts, std::move(lines), depth);
            lines.clear();
            for (LineViews& part : parts) {
                ParseMsg2(part, depth + 1);
                LineViews().swap(part);
            }
            return;
        }
        DeleteHeaders(lines);
        if (encoding == "X-UUENCODE" || !sub.name.empty())
            ProcessAttach(lines, type, sub.name, encoding);
        else if (type == "MESSAGE/RFC822")
            ParseMsg2(lines, depth + 1);
        else if (encoding != "BASE64" && encoding != "QUOTED-PRINTABLE")
            Append(msg_.Text, ToStrings(lines));
        else
            ProcessAttach(lines, type, sub.name, encoding);
        return;
    }

    DeleteHeaders(lines);
    if (!sub.name.empty() || type == "TEXT/HTML")
        ProcessAttach(lines, type, sub.name, encoding);
    else
        AppendReadableText(lines, encoding);
}

void MessageParser::AppendReadableText(LineViews& lines, const std::string& encoding)
{
    std::size_t begin = 0;
    std::string name;
    while (FindUUAttachs(lines, begin, name)) {
        // The block runs from its "begin" line up to the "end" line, which
        // stays in the text; empty lines inside the block are dropped.
        std::size_t end = begin;
        while (end < lines.size() && Lower(Trim(lines[end])) != "end")
            ++end;
        if (end == lines.size())
            throw platform::Error("The uuencoded attachment \"" + name + "\" has no \"end\" line.");
        LineViews block;
        std::copy_if(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                     lines.begin() + static_cast<std::ptrdiff_t>(end), std::back_inserter(block),
                     [](std::string_view line) { return !line.empty(); });
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                    lines.begin() + static_cast<std::ptrdiff_t>(end));
        ProcessAttach(block, "APPLICATION/OCTET-STREAM", name, "X-UUENCODE");
    }

    if (encoding == "QUOTED-PRINTABLE")
        Append(msg_.Text, mail::msgtext::SplitText(lumo_QuotedPrintableDecode(mail::msgtext::JoinLines(lines))));
    else if (encoding == "BASE64")
        Append(msg_.Text, mail::msgtext::SplitText(mail::msgtext::DecodeBase64Lines(lines)));
    else
        Append(msg_.Text, ToStrings(lines));
}

void MessageParser::ExtractParts(std::vector<LineViews>& parts, LineViews lines, int depth) const
{
    if (depth > kMaxNesting)
        throw platform::Error("The message nests parts more than " + std::to_string(kMaxNesting) +
                              " levels deep.");
    std::string header;
    // The type itself must name a multipart: a part whose file name merely
    // contains the word is a leaf and must not be split (and lost).
    if (!FindField("CONTENT-TYPE:", HeaderBlock(lines), header) ||
        !Contains(Upper(lumo_GetFieldValueFromLine("CONTENT-TYPE:", header)), "MULTIPART")) {
        parts.push_back(std::move(lines));
        return;
    }
    DeleteHeaders(lines);
    const std::string delimiter = lumo_GetBoundaryOutOfLine(header);
    if (delimiter.empty()) {
        // Without a boundary the body cannot be split; it is kept as one part
        // of plain text (the empty first line says it has no headers).
        lines.insert(lines.begin(), std::string_view());
        parts.push_back(std::move(lines));
        return;
    }
    const std::string closing = delimiter + "--";

    // Each part runs from its first line up to the next delimiter; the line
    // after a delimiter always belongs to the part, whatever it reads.
    auto partStart = std::find(lines.begin(), lines.end(), delimiter);
    if (partStart != lines.end())
        ++partStart;
    auto it = partStart;
    for (; it != lines.end() && *it != closing; ++it) {
        if (*it != delimiter)
            continue;
        ExtractParts(parts, LineViews(partStart, it), depth + 1);
        if (++it == lines.end())
            throw platform::Error("The multipart body ends with the delimiter line \"" + delimiter +
                                  "\" without a part after it.");
        partStart = it;
    }
    ExtractParts(parts, LineViews(partStart, it), depth + 1);
}

void MessageParser::ProcessAttach(const LineViews& lines, const std::string& type, std::string name,
                                  const std::string& encoding)
{
    if (name.empty()) {
        name = msg_.Subject;
        if (type == "TEXT/HTML")
            name = ChangeFileExt(name, ".html");
        else if (type == "IMAGE/JPEG")
            name = ChangeFileExt(name, ".jpeg");
        else if (type == "IMAGE/GIF")
            name = ChangeFileExt(name, ".gif");
    }
    TAttachedFile& file = msg_.AttachedFiles.Add(CleanAttachmentName(std::move(name)));

    if (encoding == "BASE64") {
        file.Body = mail::msgtext::DecodeBase64Lines(lines);
    } else if (encoding == "X-UUENCODE") {
        file.Body = mail::msgtext::DecodeUULines(lines);
    } else {
        std::string text = mail::msgtext::JoinLines(lines);
        if (encoding == "QUOTED-PRINTABLE")
            text = mail::msgtext::JoinLines(mail::msgtext::SplitText(lumo_QuotedPrintableDecode(text)));
        if (text.size() >= 2)
            text.resize(text.size() - 2);  // no CR LF after the last line
        file.Body = std::move(text);
    }
}

bool MessageParser::FindUUAttachs(const LineViews& lines, std::size_t& index, std::string& name)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.size() <= 10 || Lower(line.substr(0, 5)) != "begin")
            continue;
        const std::string_view mode = line.substr(6, 3);
        int value = 0;
        const auto [end, error] = std::from_chars(mode.data(), mode.data() + mode.size(), value);
        if (error != std::errc() || end != mode.data() + mode.size() || value <= 0 || value >= 777)
            continue;
        index = i;
        name = std::string(line.substr(10, 64));
        return true;
    }
    return false;
}

}  // namespace

void TLumoMsg::ParseMsg()
{
    if (RawMail.empty())
        return;
    MessageParser(*this).Parse(mail::msgtext::ViewsOf(RawMail));
    if (ClearRawMailAfterParse)
        RawMail.clear();
}

void TLumoMsg::SetRawMail(std::vector<std::string> lines)
{
    RawMail = std::move(lines);
    ParseMsg();
}

void TLumoMsg::SetRawMailText(std::string_view message)
{
    LineViews lines = mail::msgtext::SplitMessage(message);
    RawMail.clear();
    if (!ClearRawMailAfterParse)
        RawMail = ToStrings(lines);
    MessageParser(*this).Parse(std::move(lines));
}
