#pragma once

#include "mail/LumoAttFile.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TPriority { prHighest, prHigh, prNormal, prLow, prLowest };
enum TTextEncoding { te8Bit, teBase64 };

// The message object of the mail components. The receiving side fills RawMail
// (one line per entry, without line ends) and parses it: the top headers go
// into the header fields, the readable text parts into Text, every other part
// into AttachedFiles with its decoded bytes. The sending side sets the fields,
// adds attachments and lets FillRawMail write RawMail.
//
// Parsing never rejects a message and converts no character set. It appends:
// a second parse into the same object (the full text of a message that was
// first listed by its headers) adds header lines, text lines and attachments
// to those already there and reads the header fields again.
class TLumoMsg {
public:
    TPriority Priority = prNormal;          // outgoing priority, written as X-Priority
    std::string UserName;                   // sender's display name for the outgoing From line
    std::string From;                       // sender address; received: the decoded From header
    std::string Sender;                     // received: Sender header, formatted
    std::string MessageId;                  // received: Message-ID header
    std::string InReplyTo;                  // received: In-Reply-To; outgoing: written when not empty
    std::string ReturnPath;                 // received: Return-Path header
    std::string ReplyTo;                    // reply address (received: formatted)
    std::string SendTo;                     // comma-separated recipients (received: formatted)
    std::string CC;                         // copy recipients (received: formatted)
    std::string BCC;                        // blind-copy recipients, outgoing only, never written
    std::string Date;                       // received: Date header as text; outgoing: set by the SMTP client
    std::string Subject;                    // decoded subject
    std::vector<std::string> Text;          // readable text of the message
    std::vector<std::string> ExtraHeaders;  // additional header lines for outgoing mail
    TAttachedFiles AttachedFiles;
    std::string ContentType;              // received: top-level type, upper case, no parameters
    std::string ContentTransferEncoding;  // received: top-level encoding, upper case
    std::vector<std::string> Headers;     // received: the lines of the top header block
    std::string CharSet = "ISO-8859-1";   // character set named in outgoing headers
    int Size = 0;                         // size in octets as the server reported it
    std::string UIDL;                     // unique id on a POP3 server
    std::vector<std::string> RawMail;     // the whole message, one line per entry
    bool ClearRawMailAfterParse = true;   // empty RawMail once parsing is done
    TTextEncoding TextEncoding = te8Bit;  // encoding of the outgoing text and subject
    std::string XMailer;                  // value of the outgoing X-Mailer header

    // Parses RawMail; does nothing when it is empty. A uuencoded block that
    // cannot be decoded and a multipart body that ends with a delimiter line
    // raise platform::Error.
    void ParseMsg();
    // The header listing: reads only the top header block of a message (or
    // of the header lines a server sends for it) into Headers and the header
    // fields; no body line is looked at, so a damaged body cannot make the
    // listing fail. RawMail receives the header lines only when
    // ClearRawMailAfterParse is off.
    void SetRawHeaderText(std::string_view message);
    // Assigning RawMail: takes the lines and parses them.
    void SetRawMail(std::vector<std::string> lines);
    // Assigning RawMail from a stored message (lines ended by CR LF or LF):
    // parses the bytes in place, without first building a line list, so large
    // messages need little more memory than their decoded attachments. RawMail
    // receives the lines only when ClearRawMailAfterParse is off.
    void SetRawMailText(std::string_view message);

    // Writes RawMail from the fields (replacing it). With teBase64 the Subject
    // is replaced by its encoded form. A From without "@" raises
    // platform::Error("\"From\" address not complete."); an attachment file
    // that cannot be read raises platform::StreamError; RawMail is then empty.
    void FillRawMail();
    // True when RawMail holds a byte outside ASCII: the SMTP client then
    // declares an 8-bit body where the server offers it.
    bool HasEightBitData() const;
};

// An owning, ordered list of messages, as the retrieve-all operations of the
// protocol clients fill it.
class TLumoMsgList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TLumoMsg& Items(int index) const;
    // Replaces the message at index; the one it replaces is freed.
    void Put(int index, std::unique_ptr<TLumoMsg> message);
    int Add(std::unique_ptr<TLumoMsg> message);
    void Insert(int index, std::unique_ptr<TLumoMsg> message);
    int IndexOf(const TLumoMsg* message) const;
    // Frees the message and removes it.
    void Delete(int index);
    // Frees and removes the message when it is in the list; gives its former index or -1.
    int Remove(const TLumoMsg* message);
    void Clear();
    TLumoMsg& First() const { return Items(0); }
    TLumoMsg& Last() const { return Items(Count() - 1); }

private:
    std::vector<std::unique_ptr<TLumoMsg>> items_;
};
