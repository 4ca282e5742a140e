/*
 * Builds the text of one outgoing message part from a fixed value, a companion file, a text table,
 * an INI file or a data set, then encodes and prefixes it. ComposePart picks the source by
 * P.Source. The field-based sources split P.Value with FieldNames and add each value through Join.
 * The send namespace adds the checks and trims applied to composed parts, and copies an outbox's
 * per-part settings into stSourceTrans.
 */
#include "send/Composer.h"

#include "datacoders/DataCoder.h"
#include "datacoders/FileDataHandler.h"
#include "datacoders/MailCodeDecode.h"
#include "mail/LumoCommandText.h"
#include "qorvutils/Files.h"
#include "qorvutils/IniHandlerEx.h"

#include <algorithm>

namespace {

// The companion text file up to its first zero byte; "" when it cannot be opened.
std::string ReadText(const std::string& path)
{
    Files file;
    if (!file.OpenFile(path, "r", false, false))
        return {};
    // The text is sized by the file length, then shrunk to what Read reported, so a shorter read
    // leaves no padding.
    std::string text(static_cast<std::size_t>(file.GetLength()), '\0');
    std::size_t done = 0;
    file.Read(text.data(), text.size(), 0, &done);
    text.resize(done);
    // Without a zero byte, find gives npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

// Adds one field value as the joining rule says: the separator before every
// field but the first, then the name and "=" when asked, then the value.
void Join(std::string& result, const stSourceTrans& P, const std::string& name, const std::string& value)
{
    // With Sep ";" and field names on, fields a and b with values 1 and 2 give "a=1;b=2".
    if (!result.empty())
        result += P.Sep;
    if (P.InsertFieldNames)
        result += name + "=";
    result += value;
}

std::string FromTextTable(const stSourceTrans& P, const std::string& path)
{
    std::string result;
    for (const std::string& name : send::FieldNames(P.Value)) {
        std::string value;  // a missing file, row or column leaves it empty
        // Each field is read from row 1 of the table.
        FileDataHandler::GetField(path, name, 1, value, nullptr, P.SrcCoder, P.SrcIniKey);
        Join(result, P, name, value);
    }
    return result;
}

std::string FromIni(const stSourceTrans& P, const std::string& path)
{
    // An INI source is always deciphered with the data coder; key 0 passes it unchanged.
    DataCoder coder(P.SrcCoder == cdNone ? std::string() : P.SrcIniKey);
    IniHandlerEx ini(path, {ihoSyncFile, ihoThrowMissing, ihoUpperNames}, &coder, true);
    std::string result;
    for (const std::string& name : send::FieldNames(P.Value)) {
        const std::size_t colon = name.find(':');
        const std::string section = name.substr(0, colon);
        // "Main:Host" gives section "Main" and key "Host"; a name without a colon is a section
        // with an empty key.
        const std::string key = colon == std::string::npos ? std::string() : name.substr(colon + 1);
        Join(result, P, name, ini.GetValue(section, key, ""));
    }
    return result;
}

std::string FromDataSet(const stSourceTrans& P, const std::string& path, platform::DataSet& dataSet)
{
    dataSet.SetActive(false);
    dataSet.SetFileName(path);
    dataSet.SetActive(true);
    // The loaded records are dropped again however the fields turn out.
    struct Deactivate {
        platform::DataSet& set;
        ~Deactivate() { set.SetActive(false); }
    } deactivate{dataSet};
    // Only the first record is read.
    dataSet.First();
    std::string result;
    for (const std::string& name : send::FieldNames(P.Value))
        Join(result, P, name, dataSet.FieldByName(name).AsString());
    return result;
}

}  // namespace

std::string ComposePart(stSourceTrans P, const std::string& BasePath, platform::DataSet& dataSet)
{
    MailCodeDecode coder;
    // BasePath already ends in ".", so Ext is appended without a dot.
    const std::string source = BasePath + P.Ext;
    std::string result;
    switch (P.Source) {
    case srcFix:
        result = P.Value;
        coder.Decode(result, P.SrcCoder, P.SrcIniKey);
        break;
    case srcText:
        result = ReadText(source);
        coder.Decode(result, P.SrcCoder, P.SrcIniKey);
        break;
    case srcTextTab:
        result = FromTextTable(P, source);
        break;
    case srcIni:
        result = FromIni(P, source);
        break;
    case srcXmlDbEnv:
        result = FromDataSet(P, source, dataSet);
        break;
    default:
        break;
    }
    // Every source goes through the result coder, including an unknown one that leaves the text
    // empty.
    coder.Encode(result, P.Coder, P.IniKey);
    return P.Prefix + result;
}

namespace send {

std::string RecipientProblem(const std::string& sendTo)
{
    // An empty list, or one made only of spaces and control bytes, counts as not specified.
    if (std::all_of(sendTo.begin(), sendTo.end(), [](unsigned char c) { return c <= ' '; }))
        return "\"SendTo\" field not specified.";
    if (sendTo.size() > kMaxRecipientBytes || !lumo_AreEnvelopeAddresses(sendTo))
        return "A címzett nem érvényes e-mail cím!";
    return {};
}

bool CutToLength(std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return false;
    std::size_t end = limit;
    // Backs off over UTF-8 continuation bytes: "abcdé" is the bytes a b c d C3 A9; with limit 5,
    // text[5] is A9, so end drops to 4 and "abcd" remains.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return true;
}

stSourceTrans TargetPart(const stOutBox& box)
{
    // Only the source settings are copied; field names, separator, prefix and result coder stay at
    // their defaults.
    stSourceTrans part;
    part.Source = box.TargetSource;
    part.Ext = box.TargetExt;
    part.SrcCoder = box.TargetSrcCoder;
    part.SrcIniKey = box.TargetSrcIniKey;
    part.Value = box.Target;
    return part;
}

stSourceTrans SubjectPart(const stOutBox& box)
{
    // Braced in stSourceTrans's field order: source, extension, source coder and key, value, field
    // names, separator, prefix, result coder and key.
    return {box.SubjectSource,           box.SubjectExt, box.SubjectSrcCoder, box.SubjectSrcIniKey, box.Subject,
            box.SubjectInsertFieldNames, box.SubjectSep, box.SubjectPrefix,   box.SubjectCoder,     box.SubjectIniKey};
}

stSourceTrans BodyPart(const stOutBox& box)
{
    return {box.BodySource,           box.BodyExt, box.BodySrcCoder, box.BodySrcIniKey, box.Body,
            box.BodyInsertFieldNames, box.BodySep, box.BodyPrefix,   box.BodyCoder,     box.BodyIniKey};
}

std::vector<std::string> FieldNames(const std::string& value)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < value.size()) {
        const std::size_t end = value.find(';', start);
        const std::size_t stop = end == std::string::npos ? value.size() : end;
        // Empty runs are dropped: "a;;b;" gives a and b.
        if (stop > start)
            names.push_back(value.substr(start, stop - start));
        start = stop + 1;
    }
    return names;
}

void AppendPreservedNames(TLumoMsg& message, const std::vector<stNamePair>& pairs)
{
    // The whole text plus the block, split into lines again, is the text with
    // the block as one more line.
    if (!pairs.empty())
        message.Text.push_back(app::PreservedNamesBlock(pairs));
}

}  // namespace send
