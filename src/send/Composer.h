#pragma once

#include "app/Config.h"
#include "app/PreservedNames.h"
#include "mail/LumoMsg.h"
#include "platform/DataSet.h"
#include "textcoders/CoderType.h"

#include <string>
#include <vector>

// How one part of an outgoing message (recipient, subject or body) is made
// from an outbox file's sources.
struct stSourceTrans {
    enSourceType Source = srcFix;   // where the value comes from
    std::string Ext;                // extension of the companion file, without dot
    enCoderType SrcCoder = cdNone;  // how the source is coded
    std::string SrcIniKey;          // key text for SrcCoder
    // srcFix: the value itself; srcTextTab, srcIni, srcXmlDbEnv: field names
    // separated by ";"; srcText: not used.
    std::string Value;
    bool InsertFieldNames = false;  // write "name=" before each field value
    std::string Sep;                // written between two field values
    std::string Prefix;             // written before the result, never coded
    enCoderType Coder = cdNone;     // how the result is coded
    std::string IniKey;             // key text for Coder
};

// The text of one message part for the outgoing file whose base path (folder,
// "/", name without extension, ".") is basePath; the companion file is
// basePath + P.Ext.
//
// srcFix decodes Value; srcText decodes the companion file's text up to its
// first zero byte (a file that cannot be opened gives ""); srcTextTab, srcIni
// and srcXmlDbEnv join the named fields of row 1, of "Section:Key" entries of
// the INI file (deciphered as a whole with the data coder), or of the data
// set's first record. Then the result is encoded with Coder and prefixed.
//
// Raises what the sources raise: the file layer's system error for a text
// file that opens but cannot be read, QorvIniExcept 550-552 for the INI
// source, platform::DatabaseError for the data set.
std::string ComposePart(stSourceTrans P, const std::string& BasePath, platform::DataSet& dataSet);

namespace send {

// The longest subject that goes out, in bytes (a header line is at most 998
// bytes); a longer one is cut.
inline constexpr std::size_t kMaxSubjectBytes = 900;
// The longest recipient list that is taken, in bytes; a longer one is refused,
// as cutting it could leave a different address.
inline constexpr std::size_t kMaxRecipientBytes = 65536;

// Why a composed recipient list cannot go out, as the log says it; empty
// when it can. A blank list would fail the same way in every cycle; one that
// is not plain addresses could smuggle commands or parameters into the
// dialogue.
std::string RecipientProblem(const std::string& sendTo);

// Cuts the text to at most limit bytes without splitting a UTF-8 character;
// true when it was longer.
bool CutToLength(std::string& text, std::size_t limit);

// The three parts as an outbox describes them. The recipient never gets
// field names, separators, a prefix or a result coder.
stSourceTrans TargetPart(const stOutBox& box);
stSourceTrans SubjectPart(const stOutBox& box);
stSourceTrans BodyPart(const stOutBox& box);

// The field names of a list: every run of characters other than ";", in
// order, blanks kept.
std::vector<std::string> FieldNames(const std::string& value);

// Appends the preserved-names block (app::PreservedNamesBlock) to the message's text as its last line; nothing without
// pairs.
void AppendPreservedNames(TLumoMsg& message, const std::vector<stNamePair>& pairs);

}  // namespace send
