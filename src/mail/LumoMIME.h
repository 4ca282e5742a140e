#pragma once

#include "platform/ByteSink.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// The content-transfer codecs of the mail components: Base64 filter streams
// that encode or decode while bytes are written through them into a sink, the
// quoted-printable decoder and the content type of a file name.
//
// Both streams keep only the bytes of one unfinished group between writes and
// stage their output in a fixed buffer, so any amount of data can be pushed
// through in chunks with constant memory.

// Encodes bytes to Base64 text (RFC 2045 alphabet, "=" padding). The text is
// cut into lines of exactly 76 characters, each ended by CR LF, however the
// input is split into writes; the last, shorter line gets no CR LF. (When the
// input is a non-zero multiple of 57 bytes the last line is a full one and so
// does end in CR LF.) The padded final group is written by Finish(), or by the
// destructor if Finish() was not called; empty input gives no text at all.
class TBase64EncodingStream {
public:
    // The target is not owned and must outlive the stream.
    explicit TBase64EncodingStream(platform::ByteSink& target);
    TBase64EncodingStream(const TBase64EncodingStream&) = delete;
    TBase64EncodingStream& operator=(const TBase64EncodingStream&) = delete;
    // Finishes the text if that has not been done; an error of the target is
    // swallowed here, so call Finish() where it must be seen.
    ~TBase64EncodingStream();

    // Encodes every whole 3-byte group and keeps the rest for the next write.
    // Returns the number of Base64 characters written so far (line ends not
    // counted). An error of the target propagates; the input of that call is
    // then lost.
    std::int64_t Write(std::string_view bytes);
    // Writes the final group with its padding. Later writes are refused with
    // platform::StreamError; a second Finish() does nothing.
    void Finish();

    // Answers position queries only: origin Current or End with offset 0, or
    // origin Beginning with the present character count; each returns that
    // count. Anything else raises platform::StreamError.
    std::int64_t Seek(std::int64_t offset, platform::SeekOrigin origin);
    // Always raises platform::StreamError: the stream cannot be read.
    std::size_t Read(char* buffer, std::size_t count);

private:
    void Flush();

    platform::ByteSink& target_;
    std::array<unsigned char, 2> pending_{};
    std::size_t pendingCount_ = 0;
    std::int64_t charsWritten_ = 0;
    int lineLength_ = 0;
    bool finished_ = false;
    std::array<char, 16384> out_{};
    std::size_t outCount_ = 0;
};

// Decodes Base64 text to bytes. CR and LF are skipped wherever they stand,
// inside a group too; so are all other characters outside the alphabet and
// "=" (blanks, tabs, stray bytes), as RFC 2045 asks of a decoder. A group with
// "=" in its third or fourth place gives two or one bytes, one with "=" first
// gives none; padding does not end the decoding. An incomplete group is kept
// for the next write and dropped when the stream goes.
class TBase64DecodingStream {
public:
    // The target is not owned and must outlive the stream.
    explicit TBase64DecodingStream(platform::ByteSink& target);
    TBase64DecodingStream(const TBase64DecodingStream&) = delete;
    TBase64DecodingStream& operator=(const TBase64DecodingStream&) = delete;
    ~TBase64DecodingStream() = default;

    // Decodes every complete group and returns the number of bytes this call
    // wrote to the target. An error of the target propagates; the input of
    // that call is then lost.
    std::int64_t Write(std::string_view text);

    // Always raise platform::StreamError: the stream can only be written.
    std::int64_t Seek(std::int64_t offset, platform::SeekOrigin origin);
    std::size_t Read(char* buffer, std::size_t count);

private:
    void Flush();

    platform::ByteSink& target_;
    std::array<unsigned char, 4> group_{};
    std::size_t groupCount_ = 0;
    std::array<char, 16384> out_{};
    std::size_t outCount_ = 0;
};

// Decodes quoted-printable text of bodies and attachments: "=XY" (hexadecimal,
// either case) becomes that byte, an "=" before a line end is a soft line
// break (the "=" and the line end CR LF, LF or CR go), an escape whose two
// characters are not hexadecimal gives "@", and an "=" with fewer than two
// characters after it ends the decoding. Every other byte, "_" included, is
// copied. Never reads past the text.
std::string lumo_QuotedPrintableDecode(std::string_view text);

// The content type for a file name or path by its extension, without regard
// to case: the system's /etc/mime.types, then a small built-in table;
// "application/octet-stream" for a name without extension or with an unknown
// one. Never fails.
std::string lumo_GetMIMEType(std::string_view fileName);

namespace mail {

// The "Q" encoding of encoded words in headers: quoted-printable decoding
// where, in addition, "_" stands for a blank.
std::string QEncodingDecode(std::string_view text);

// The whole text encoded as TBase64EncodingStream writes it (lines of 76).
std::string Base64Encode(std::string_view bytes);
// The bytes that TBase64DecodingStream makes of the whole text.
std::string Base64Decode(std::string_view text);

// Extension to content type, read from a file in the form of mime.types
// ("type ext ext ..." per line, "#" starts a comment) with the built-in table
// behind it. A file that cannot be read leaves only the built-in table.
class MimeTypeTable {
public:
    explicit MimeTypeTable(const std::string& path);

    std::string Lookup(std::string_view fileName) const;

private:
    std::unordered_map<std::string, std::string> types_;
};

}  // namespace mail
