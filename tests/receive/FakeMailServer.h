#pragma once

// A mailbox served over POP3 or IMAP4 behind the byte-stream interface: the
// protocol clients talk to it as to a server, and the test looks at what
// stays in the mailbox and which commands came.

#include "platform/ByteStream.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace receivetest {

struct FakeMailbox {
    std::vector<std::string> messages;  // whole messages, lines ended by CR LF
    bool refuseConnect = false;
    bool rejectLogin = false;
    int failHeadersOf = 0;   // the listing of this message number fails
    int failRetrieveOf = 0;  // the full fetch of this message number is refused
    // When not 0: the count the server reports, each message generated from
    // its number; deletions are then only recorded.
    int virtualCount = 0;
    // The server greets and then says nothing more, until the client's
    // connection is interrupted.
    bool silent = false;
    // POP3: the answer to QUIT, after which the deletions take effect unless
    // it starts with "-ERR"; empty: the server closes without a word (and
    // deletes nothing).
    std::string quitReply = "+OK bye";
    bool failExpunge = false;
    // Runs when the full text of a message is asked for (RETR, FETCH RFC822),
    // on the client's thread, before the answer.
    std::function<void(int number)> onRetrieve;  // IMAP: EXPUNGE is refused and removes nothing
    bool pipelining = true;                      // POP3: CAPA offers PIPELINING
    // The connection ends (without a word) when the full text of this
    // message number is asked for.
    int dropAtRetrieveOf = 0;

    std::vector<std::string> commands;  // every command line, in order
    std::vector<int> deletedNumbers;    // numbers deleted for good, in order
    std::atomic<int> sessions{0};

    std::string Message(int number) const;
    // IMAP: the UID of a message number, given once and kept.
    std::uint32_t Uid(int number);
    // IMAP: the message numbers of a sequence set ("1:3,7"), of UIDs with byUid.
    std::vector<int> Numbers(const std::string& set, bool byUid);

    std::vector<std::uint32_t> uids;  // by number - 1
    std::uint32_t nextUid = 101;
};

// One connection to the mailbox; POP3 or IMAP4 by imap.
class FakeMailStream final : public platform::ByteStream {
public:
    FakeMailStream(std::shared_ptr<FakeMailbox> mailbox, bool imap);

    void Open() override;
    void Close() override;
    bool Connected() const override { return connected_; }
    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view bytes) override;
    void Interrupt() override;

private:
    void Command(const std::string& line);
    void Pop3(const std::string& line);
    void Imap(const std::string& line);
    void Expunge(std::set<int>& numbers);

    std::shared_ptr<FakeMailbox> mailbox_;
    bool imap_;
    bool connected_ = false;
    bool dropped_ = false;
    std::string input_;
    std::string output_;
    std::set<int> marked_;  // POP3: deleted at QUIT; IMAP: flagged, removed at EXPUNGE
    std::mutex interruptMutex_;
    std::condition_variable interrupted_;
    bool interrupt_ = false;
};

// A mail message: header lines, then the body; "\n" in the parts becomes CR LF.
std::string MailText(const std::string& from, const std::string& subject, const std::string& body);
// A multipart message with Base64 attachments (name, bytes).
std::string MailWithAttachments(const std::string& from, const std::string& subject, const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& attachments);

}  // namespace receivetest
