#pragma once

// The corpus of messages in tests/mail/corpus: one small message per case
// that mail programs write and that the parser once read wrong, in the header
// layout of the program named in its file name, with the attachments (names
// as stored, UTF-8, and exact bytes) that must come out of it.

#include <string>
#include <utility>
#include <vector>

namespace corpus {

struct Case {
    const char* file;
    std::vector<std::pair<std::string, std::string>> attachments;  // name, bytes
};

inline std::string Path(const std::string& file)
{
    return std::string(TEST_SOURCE_DIR) + "/../mail/corpus/" + file;
}

inline const std::vector<Case>& Cases()
{
    static const std::string uuBytes("uuencoded bytes\0\1\2", 18);
    static const std::vector<Case> cases = {
        // RFC 2231 name with charset and percent escapes.
        {"python_rfc2231.eml", {{"\xC5\x91szi_lelt\xC3\xA1r.csv", "cikk;db\r\nalma;3\r\n"}}},
        // A long name in encoded RFC 2231 pieces keeps its extension.
        {"javamail_continuations.eml",
         {{"\xC3\xA9ves_\xC3\xB6sszes\xC3\xADt\xC5\x91_jelent\xC3\xA9s_a_2026_\xC3\xBCzleti_\xC3\xA9vr\xC5\x91l.xlsx",
           "PK\x03\x04xlsx"}}},
        // ISO-8859-2 RFC 2231 name; quoted-printable keeps "_" and a lone =0A.
        {"mutt_latin2_qp.eml",
         {{"\xC3\xB6sszes\xC3\xADt\xC5\x91.csv",
           "id_1;n\xE9v\r\nid_2;lf\nonly\r\nvery long line that the encoder had to break here\r\n"}}},
        // A ";" inside a quoted name.
        {"outlook_semicolon.eml", {{"Jelent\xC3\xA9s; v\xC3\xA9gleges.pdf", "%PDF-1.4 final"}}},
        // A 7bit text attachment keeps its leading blank lines and last line end.
        {"thunderbird_text_attachment.eml",
         {{"napl\xC3\xB3.txt", "\r\n\r\nfirst line after two blank lines\r\nlast line\r\n"}}},
        // Delimiter lines padded with blanks.
        {"apple_padded_delimiters.eml", {{"photo.jpg", std::string("\xFF\xD8\xFF\xE0\x01\x02\x03\xFF\xD9", 9)}}},
        // "uuencode" and "x-uuencode" parts; a nameless one takes its "begin" name.
        {"eudora_uuencode.eml", {{"data.bin", uuBytes}, {"nameless.bin", uuBytes}}},
        // A Base64-encoded embedded message with its own attachment.
        {"gmail_forward_base64_rfc822.eml", {{"inner.dat", "inner bytes"}}},
        // A single-part message that is one named file gives exactly that file.
        {"scanner_single_pdf.eml", {{"scan_0042.pdf", "%PDF-1.3 scanned page"}}},
        // The HTML body under the subject's name: the dot before the colon
        // does not start an extension.
        {"newsletter_subject_dot.eml", {{"Release v1.2 notes.html", "<p class=\"x_note\">snake_case stays</p>\r\n"}}},
        // An encoded word in another charset inside the quotes.
        {"exchange_latin2_word.eml", {{"\xC3\xB6sszes\xC3\xADt\xC5\x91.xls", "xls"}}},
        // A boundary folded inside its quotes.
        {"notes_folded_boundary.eml", {{"notes.dat", "notes"}}},
    };
    return cases;
}

}  // namespace corpus
