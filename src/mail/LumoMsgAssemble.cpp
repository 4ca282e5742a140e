#include "mail/LumoMsg.h"

#include "mail/LumoMIME.h"
#include "mail/LumoMsgText.h"
#include "mail/LumoUtil.h"
#include "platform/PlatformError.h"

namespace {

using Lines = std::vector<std::string>;

// Appends one header field. A value holding line ends is folded: each further
// piece becomes a continuation line starting with a blank, and empty pieces
// go, so no value can end the header block or start a header of its own.
void AddHeader(Lines& header, const std::string& field)
{
    bool first = true;
    for (std::string& piece : mail::msgtext::SplitAtLineEnds(field)) {
        if (first) {
            header.push_back(std::move(piece));
            first = false;
        } else if (!mail::msgtext::Trim(piece).empty()) {
            header.push_back(piece.front() == ' ' || piece.front() == '\t' ? std::move(piece)
                                                                          : " " + piece);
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

// The subject as Base64 encoded words, one per line of 76 encoded characters,
// folded onto continuation lines; the receiving side joins them again.
std::string EncodeSubject(const std::string& subject, const std::string& charSet)
{
    const Lines encoded = mail::msgtext::SplitText(mail::Base64Encode(subject));
    if (encoded.empty())
        return "=?" + charSet + "?B?" "?=";
    std::string words;
    for (const std::string& line : encoded) {
        if (!words.empty())
            words += "\r\n ";
        words += "=?" + charSet + "?B?" + line + "?=";
    }
    return words;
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
    AddHeader(header, "From: " + (UserName.empty() ? From : "\"" + UserName + "\" <" + From + ">"));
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
    if (TextEncoding == te8Bit) {
        body = TextLines(Text);
        for (std::string& line : body)
            if (!line.empty() && line.front() == '.')
                line.insert(0, 1, '.');
    } else {
        Subject = EncodeSubject(Subject, CharSet);
        body = mail::msgtext::SplitText(mail::Base64Encode(mail::msgtext::JoinLines(Text)));
        encoding = "base64";
    }
    AddHeader(header, "Subject: " + Subject);

    if (AttachedFiles.Count() == 0) {
        AddHeader(header, "Content-Type: text/plain; charset=" + CharSet);
        header.push_back("Content-Transfer-Encoding: " + encoding);
    } else {
        const std::string boundary = lumo_GenerateBoundary();
        const std::string delimiter = "--" + boundary;
        header.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"");
        body.insert(body.begin(), {delimiter, "Content-Type: text/plain; charset=" + CharSet,
                                   "Content-Transfer-Encoding: " + encoding, ""});
        for (TAttachedFile& file : AttachedFiles) {
            file.Base64Encode();
            body.push_back(delimiter);
            AddHeader(body, "Content-Type: " + file.MimeType + "; name=\"" + file.FileName + "\"");
            body.push_back("Content-Transfer-Encoding: base64");
            AddHeader(body, "Content-Disposition: attachment; filename=\"" + file.FileName + "\"");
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
    header.insert(header.end(), std::make_move_iterator(body.begin()),
                  std::make_move_iterator(body.end()));
    RawMail = std::move(header);
}
