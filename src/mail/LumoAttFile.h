#pragma once

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

// One attached file of a message. Received attachments carry their decoded
// bytes in Body; outgoing ones name the file to send in FilePath and are
// encoded by Base64Encode when the message is assembled.
class TAttachedFile {
public:
    std::string FileName;                   // name without folder
    std::string FilePath;                   // the name as given to TAttachedFiles::Add
    std::vector<std::string> EncodedLines;  // Base64 or uuencoded text while (de)coding
    std::string Body;                       // the decoded bytes
    std::string MimeType;                   // content type guessed from the name

    // Writes Body to a file, created or overwritten; failures raise platform::StreamError.
    void SaveToFile(const std::string& fileName) const;
    // Copies Body into a stream; a failing stream raises platform::StreamError.
    void SaveToStream(std::ostream& stream) const;
    const std::string& GetBodyBin() const { return Body; }

    // Fills Body from the Base64 text of EncodedLines.
    void Base64Decode();
    // Fills Body from the uuencoded EncodedLines, whose first line is the
    // "begin" line. A character outside the uuencode alphabet raises
    // platform::Error("Oops..."); a block without any data line raises
    // platform::Error as well.
    void UUDecode();
    // Reads the file at FilePath into Body and its Base64 text, in lines of 76
    // characters, into EncodedLines. An unreadable file raises platform::StreamError.
    void Base64Encode();
};

// The attachments of one message, in order. Items keep their addresses while
// more are added, so the reference Add returns stays valid.
class TAttachedFiles {
public:
    // A new item for the file at path: FileName is the name part of the path,
    // FilePath the path itself, MimeType the type guessed from the name.
    TAttachedFile& Add(const std::string& path);

    int Count() const { return static_cast<int>(items_.size()); }
    TAttachedFile& Items(int index);
    const TAttachedFile& Items(int index) const;
    void SetItem(int index, const TAttachedFile& file);
    void Clear() { items_.clear(); }

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::deque<TAttachedFile> items_;
};
