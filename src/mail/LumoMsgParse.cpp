#include "mail/LumoMsg.h"

#include "mail/Charset.h"
#include "mail/HeaderParams.h"
#include "mail/LumoMIME.h"
#include "mail/LumoMsgText.h"
#include "mail/LumoUtil.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>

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

// A part's content ends with the line end in front of the next delimiter
// line, which belongs to the delimiter; a whole message's content ends with
// its own last line end.
enum class Extent { Part, WholeMessage };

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
    auto line = std::find_if(lines.begin(), lines.end(), [](std::string_view text) { return !text.empty(); });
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

// The value and parameters of a field of the block; false when it is missing.
bool FindParams(std::string_view name, const std::vector<std::string>& block, mail::HeaderParams& params)
{
    std::string line;
    if (!lumo_FindFieldInHeaders(name, block, line))
        return false;
    params = mail::ParseHeaderParams(std::string_view(line).substr(name.size()));
    return true;
}

// The transfer encodings that programs write for uuencoded parts.
std::string NormalizedEncoding(std::string encoding)
{
    if (encoding == "UUENCODE" || encoding == "X-UUE" || encoding == "X-UUENCODED")
        return "X-UUENCODE";
    return encoding;
}

// RFC 2046 lets a delimiter line carry blanks after the boundary.
std::string_view WithoutTrailingBlanks(std::string_view line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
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

// Strips the header block and the one empty line that ends it, keeping the
// blank lines that open the content (they are part of a file).
void DeletePartHeaders(LineViews& lines)
{
    auto isBlank = [](std::string_view line) { return Trim(line).empty(); };
    auto body = std::find_if(lines.begin(), lines.end(), isBlank);
    if (body != lines.end())
        ++body;
    lines.erase(lines.begin(), body);
}

// The content of lines as bytes: lines joined by CR LF, with a last line end
// only where the content has one.
std::string ContentOf(const LineViews& lines, Extent extent)
{
    std::string text = mail::msgtext::JoinLines(lines);
    if (extent == Extent::Part && text.size() >= 2)
        text.resize(text.size() - 2);
    return text;
}

// The platform's file-extension rule: the text from the last dot is replaced
// unless a separator ("/", "\" or ":") stands after that dot, in which case
// the extension is appended.
std::string ChangeFileExt(const std::string& name, std::string_view extension)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find_first_of("/\\:", dot) != std::string::npos)
        return name + std::string(extension);
    return name.substr(0, dot) + std::string(extension);
}

// Names come from the sender; encoded forms can hold any byte, so control
// characters go as well as the characters a file name must not hold.
std::string CleanAttachmentName(std::string name)
{
    std::erase_if(name, [](char c) {
        return std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
               static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    return name;
}

std::vector<std::string> ToStrings(const LineViews& lines)
{
    return std::vector<std::string>(lines.begin(), lines.end());
}

void Append(std::vector<std::string>& target, std::vector<std::string>&& lines)
{
    target.insert(target.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

// The steps of the parse, working on views into the raw message.
class MessageParser {
public:
    explicit MessageParser(TLumoMsg& message) : msg_(message) {}

    void Parse(LineViews rawMail);
    // Only the top header block: the header fields, no text, no attachments.
    void ParseHeaders(const LineViews& header);

private:
    void GetBasicHeaders();
    SubHeaders GetSubHeaders(const LineViews& lines) const;
    void ParseMsg2(LineViews& lines, Extent extent, int depth);
    void ParseEncodedMessage(const LineViews& lines, const std::string& encoding, int depth);
    void ExtractParts(std::vector<LineViews>& parts, LineViews lines, int depth) const;
    void ProcessAttach(const LineViews& lines, const std::string& type, std::string name, const std::string& encoding,
                       Extent extent);
    static bool FindUUAttachs(const LineViews& lines, std::size_t& index, std::string& name);
    void AppendReadableText(LineViews& lines, const std::string& encoding);

    TLumoMsg& msg_;
    // Decoded embedded messages, which the line views of their parts point into.
    std::deque<std::string> decoded_;
};

void MessageParser::Parse(LineViews rawMail)
{
    if (rawMail.empty())
        return;
    const auto headerEnd =
        std::find_if(rawMail.begin(), rawMail.end(), [](std::string_view line) { return line.empty(); });
    msg_.Headers.insert(msg_.Headers.end(), rawMail.begin(), headerEnd);
    GetBasicHeaders();
    ParseMsg2(rawMail, Extent::WholeMessage, 0);
}

void MessageParser::ParseHeaders(const LineViews& header)
{
    msg_.Headers.insert(msg_.Headers.end(), header.begin(), header.end());
    GetBasicHeaders();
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
    msg_.ContentTransferEncoding = lumo_FindFieldInHeaders("CONTENT-TRANSFER-ENCODING:", msg_.Headers, line)
                                       ? Upper(lumo_GetFieldValueFromLine("CONTENT-TRANSFER-ENCODING:", line))
                                       : "7BIT";
}

SubHeaders MessageParser::GetSubHeaders(const LineViews& lines) const
{
    const std::vector<std::string> block = HeaderBlock(lines);
    SubHeaders result;
    std::string line;
    mail::HeaderParams type;
    mail::HeaderParams disposition;
    result.type = FindParams("CONTENT-TYPE:", block, type) ? Upper(type.value) : "TEXT/PLAIN";
    FindParams("CONTENT-DISPOSITION:", block, disposition);
    result.encoding = FindField("CONTENT-TRANSFER-ENCODING:", block, line)
                          ? Upper(lumo_GetFieldValueFromLine("CONTENT-TRANSFER-ENCODING:", line))
                          : "7BIT";
    result.encoding = NormalizedEncoding(std::move(result.encoding));
    // The type's name wins over the disposition's file name; some programs
    // write the name under the other parameter of each field.
    const std::pair<const mail::HeaderParams*, const char*> places[] = {
        {&type, "name"}, {&disposition, "filename"}, {&disposition, "name"}, {&type, "filename"}};
    for (const auto& [field, parameter] : places) {
        result.name = field->Get(parameter);
        if (!Trim(result.name).empty())
            break;
    }
    if (!result.name.empty()) {
        result.name = mail::DecodeHeaderTextToUtf8(lumo_UnQuote(Trim(result.name)));
        // A raw 8-bit name is taken to be in the part's charset.
        if (!mail::IsValidUtf8(result.name))
            result.name = mail::ToUtf8(result.name, type.Get("charset"));
    }
    result.name = std::string(Trim(result.name));
    return result;
}

void MessageParser::ParseMsg2(LineViews& lines, Extent extent, int depth)
{
    if (depth > kMaxNesting)
        throw platform::Error("The message nests parts more than " + std::to_string(kMaxNesting) + " levels deep.");
    const SubHeaders sub = GetSubHeaders(lines);
    const std::string& type = sub.type;
    const std::string& encoding = sub.encoding;

    if (!Contains(type, "TEXT")) {
        if (Contains(type, "MULTIPART")) {
            std::vector<LineViews> parts;
            ExtractParts(parts, std::move(lines), depth);
            lines.clear();
            for (LineViews& part : parts) {
                ParseMsg2(part, Extent::Part, depth + 1);
                LineViews().swap(part);
            }
            return;
        }
        if (encoding == "X-UUENCODE" || !sub.name.empty()) {
            DeletePartHeaders(lines);
            ProcessAttach(lines, type, sub.name, encoding, extent);
        } else if (type == "MESSAGE/RFC822") {
            DeleteHeaders(lines);
            if (encoding == "BASE64" || encoding == "QUOTED-PRINTABLE")
                ParseEncodedMessage(lines, encoding, depth);
            else
                ParseMsg2(lines, extent, depth + 1);
        } else if (encoding != "BASE64" && encoding != "QUOTED-PRINTABLE") {
            DeleteHeaders(lines);
            Append(msg_.Text, ToStrings(lines));
        } else {
            DeletePartHeaders(lines);
            ProcessAttach(lines, type, sub.name, encoding, extent);
        }
        return;
    }

    if (!sub.name.empty() || type == "TEXT/HTML") {
        DeletePartHeaders(lines);
        ProcessAttach(lines, type, sub.name, encoding, extent);
    } else {
        DeleteHeaders(lines);
        AppendReadableText(lines, encoding);
    }
}

// An embedded message that travels encoded is decoded first and then parsed
// like any embedded message.
void MessageParser::ParseEncodedMessage(const LineViews& lines, const std::string& encoding, int depth)
{
    const std::string& message =
        decoded_.emplace_back(encoding == "BASE64" ? mail::msgtext::DecodeBase64Lines(lines)
                                                   : lumo_QuotedPrintableDecode(mail::msgtext::JoinLines(lines)));
    LineViews embedded = mail::msgtext::SplitMessage(message);
    ParseMsg2(embedded, Extent::WholeMessage, depth + 1);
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
        ProcessAttach(block, "APPLICATION/OCTET-STREAM", name, "X-UUENCODE", Extent::Part);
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
        throw platform::Error("The message nests parts more than " + std::to_string(kMaxNesting) + " levels deep.");
    mail::HeaderParams type;
    // The type itself must name a multipart: a part whose file name merely
    // contains the word is a leaf and must not be split (and lost).
    if (!FindParams("CONTENT-TYPE:", HeaderBlock(lines), type) || !Contains(Upper(type.value), "MULTIPART")) {
        parts.push_back(std::move(lines));
        return;
    }
    DeleteHeaders(lines);
    const std::string boundary = type.Get("boundary");
    const std::string delimiter = boundary.empty() ? std::string() : "--" + boundary;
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
    const auto isDelimiter = [&delimiter](std::string_view line) { return WithoutTrailingBlanks(line) == delimiter; };
    auto partStart = std::find_if(lines.begin(), lines.end(), isDelimiter);
    if (partStart != lines.end())
        ++partStart;
    auto it = partStart;
    for (; it != lines.end() && WithoutTrailingBlanks(*it) != closing; ++it) {
        if (!isDelimiter(*it))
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
                                  const std::string& encoding, Extent extent)
{
    // A part sent as uuencode opens with its "begin" line, which may also
    // carry the only name the part has.
    std::size_t uuBegin = 0;
    std::string uuName;
    const bool uuencoded = encoding == "X-UUENCODE" && FindUUAttachs(lines, uuBegin, uuName);
    if (name.empty() && uuencoded)
        name = std::string(Trim(uuName));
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
        const auto begin = lines.begin() + static_cast<std::ptrdiff_t>(uuencoded ? uuBegin : 0);
        LineViews block;
        std::copy_if(begin, lines.end(), std::back_inserter(block),
                     [](std::string_view line) { return !line.empty(); });
        file.Body = mail::msgtext::DecodeUULines(block);
    } else if (encoding == "QUOTED-PRINTABLE") {
        // Decoded as one text, so that encoded line ends (=0D=0A, =0A) stay
        // exactly the bytes they stand for.
        file.Body = lumo_QuotedPrintableDecode(ContentOf(lines, extent));
    } else {
        file.Body = ContentOf(lines, extent);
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

void TLumoMsg::SetRawHeaderText(std::string_view message)
{
    LineViews lines = mail::msgtext::SplitMessage(message);
    const auto headerEnd = std::find_if(lines.begin(), lines.end(), [](std::string_view line) { return line.empty(); });
    lines.erase(headerEnd, lines.end());
    RawMail.clear();
    if (!ClearRawMailAfterParse)
        RawMail = ToStrings(lines);
    MessageParser(*this).ParseHeaders(lines);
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
