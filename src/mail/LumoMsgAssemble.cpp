#include "mail/LumoMsg.h"

#include "mail/Charset.h"
#include "mail/HeaderEncode.h"
#include "mail/LumoMIME.h"
#include "mail/LumoMsgText.h"
#include "mail/LumoUtil.h"
#include "platform/PlatformError.h"

#include <algorithm>

namespace {

using Lines = std::vector<std::string>;

// The longest header line that goes out, without its CR LF (RFC 5322 2.1.1).
constexpr std::size_t kMaxHeaderLine = 998;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where a long header line can be folded: a blank after the line's first
// text and before its last, so that neither part is blank only (a blank line
// would end the header block). The last such place within kMaxHeaderLine,
// else the first after it; npos when there is none.
std::size_t FoldPlace(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t");
    if (first == std::string::npos)
        return std::string::npos;
    std::size_t best = std::string::npos;
    for (std::size_t at = first + 1; at < last; ++at) {
        if (!IsBlank(line[at]))
            continue;
        if (at > kMaxHeaderLine && best != std::string::npos)
            break;
        best = at;
        if (at > kMaxHeaderLine)
            break;
    }
    return best;
}

// Appends one header line, folded before a blank wherever it is longer than
// kMaxHeaderLine. A stretch without blanks cannot be folded and stays whole.
void AddFoldedLine(Lines& header, std::string line)
{
    while (line.size() > kMaxHeaderLine) {
        const std::size_t fold = FoldPlace(line);
        if (fold == std::string::npos)
            break;
        header.push_back(line.substr(0, fold));
        line.erase(0, fold);
    }
    header.push_back(std::move(line));
}

// Appends one header field. A value holding line ends is folded: each further
// piece becomes a continuation line starting with a blank, and empty pieces
// go, so no value can end the header block or start a header of its own.
// Long lines are folded at blanks.
void AddHeader(Lines& header, const std::string& field)
{
    bool first = true;
    for (std::string& piece : mail::msgtext::SplitAtLineEnds(field)) {
        if (first) {
            AddFoldedLine(header, std::move(piece));
            first = false;
        } else if (!mail::msgtext::Trim(piece).empty()) {
            AddFoldedLine(header, piece.front() == ' ' || piece.front() == '\t' ? std::move(piece) : " " + piece);
        }
    }
}

// A text line with line ends inside would slip past the dot-stuffing and
// could end the SMTP data early; every line of the text is cut at them first.
Lines TextLines(const Lines& text)
{
    Lines lines;
    lines.reserve(text.size());
    for (const std::string& line : text) {
        if (line.find_first_of("\r\n") == std::string::npos) {
            lines.push_back(line);
            continue;
        }
        for (std::string& piece : mail::msgtext::SplitAtLineEnds(line))
            lines.push_back(std::move(piece));
    }
    return lines;
}

}  // namespace

void TLumoMsg::FillRawMail()
{
    RawMail.clear();
    Lines header;
    header.push_back("Message-Id: " + lumo_MakeUniqueID("a.b.c"));
    AddHeader(header, "Date: " + Date);
    header.push_back("X-Priority: " + std::to_string(static_cast<int>(Priority) + 1));
    if (From.find('@') == std::string::npos)
        throw platform::Error("\"From\" address not complete.");
    // A display name in another script goes as encoded words, which may not
    // stand inside quotes.
    const std::string displayName =
        !mail::IsAscii(UserName) ? mail::HeaderText(UserName, CharSet, 6) : "\"" + UserName + "\"";
    AddHeader(header, "From: " + (UserName.empty() ? From : displayName + " <" + From + ">"));
    if (!InReplyTo.empty())
        AddHeader(header, "In-Reply-To: " + InReplyTo);
    if (!ReplyTo.empty())
        AddHeader(header, "Reply-To: " + ReplyTo);
    AddHeader(header, "X-Mailer: " + XMailer);
    AddHeader(header, "To: " + SendTo);
    if (!CC.empty())
        AddHeader(header, "CC: " + CC);
    header.push_back("MIME-Version: 1.0");

    Lines body;
    std::string encoding = "8Bit";
    const std::string textCharSet = mail::CharsetOf(mail::msgtext::JoinLines(Text), CharSet);
    if (TextEncoding == te8Bit) {
        body = TextLines(Text);
        for (std::string& line : body)
            if (!line.empty() && line.front() == '.')
                line.insert(0, 1, '.');
    } else {
        Subject = mail::EncodeWords(Subject, mail::CharsetOf(Subject, CharSet), 9);
        body = mail::msgtext::SplitText(mail::Base64Encode(mail::msgtext::JoinLines(Text)));
        encoding = "base64";
    }
    // Raw 8-bit text in a header is read wrong (or refused) on the way; the
    // subject goes as encoded words when it is not ASCII.
    AddHeader(header, "Subject: " + mail::HeaderText(Subject, CharSet, 9));

    if (AttachedFiles.Count() == 0) {
        AddHeader(header, "Content-Type: text/plain; charset=" + textCharSet);
        header.push_back("Content-Transfer-Encoding: " + encoding);
    } else {
        const std::string boundary = lumo_GenerateBoundary();
        const std::string delimiter = "--" + boundary;
        header.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"");
        body.insert(body.begin(), {delimiter, "Content-Type: text/plain; charset=" + textCharSet,
                                   "Content-Transfer-Encoding: " + encoding, ""});
        for (TAttachedFile& file : AttachedFiles) {
            file.Base64Encode();
            body.push_back(delimiter);
            // The name twice, as programs read it best: encoded words in the
            // type's name, RFC 2231 in the disposition's file name.
            AddHeader(body, "Content-Type: " + file.MimeType + mail::NameParameterText(file.FileName));
            body.push_back("Content-Transfer-Encoding: base64");
            AddHeader(body, "Content-Disposition: attachment" + mail::ParameterText("filename", file.FileName));
            body.emplace_back();
            // Moved rather than copied: a large attachment is held once, not twice.
            body.insert(body.end(), std::make_move_iterator(file.EncodedLines.begin()),
                        std::make_move_iterator(file.EncodedLines.end()));
            file.EncodedLines.clear();
        }
        body.insert(body.end(), {"", delimiter + "--", ""});
    }
    header.insert(header.end(), ExtraHeaders.begin(), ExtraHeaders.end());

    header.emplace_back();
    header.insert(header.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    RawMail = std::move(header);
}

bool TLumoMsg::HasEightBitData() const
{
    return std::any_of(RawMail.begin(), RawMail.end(), [](const std::string& line) { return !mail::IsAscii(line); });
}
