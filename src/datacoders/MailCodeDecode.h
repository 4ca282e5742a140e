#pragma once

#include "datacoders/DataCoder.h"
#include "textcoders/CoderType.h"

#include <string>

// Decodes or encodes a text by coder type: cdNone (and any unknown type)
// leaves it, cdIniCoder uses a DataCoder keyed with the key text, cdMime uses
// Base64. Both operations always succeed and return true: a text that does
// not decode becomes "". Callers that must tell a bad text from an empty one
// ask IsOk() after Decode.
class MailCodeDecode {
public:
    MailCodeDecode();

    // cdMime: CR, LF and other characters outside the alphabet are skipped,
    // an incomplete last group is dropped, and the result ends at its first
    // zero byte.
    bool Decode(std::string& text, enCoderType type, const std::string& key);
    // cdMime: lines of 76 characters joined by CR LF, with no CR LF after the
    // last line, so a short coded text is one clean line.
    bool Encode(std::string& text, enCoderType type, const std::string& key);

    // Whether the text of the last Decode was well formed: for cdIniCoder it
    // passed the checksum, for cdMime it held only whole Base64 groups, line
    // ends and blanks. Always true for the other types.
    bool IsOk() const { return ok_; }

private:
    DataCoder coder_;
    bool ok_ = true;
};
