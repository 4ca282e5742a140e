/*
 * Simulates a POP3 or IMAP4 mail server in memory behind the platform byte-stream interface, so
 * receive tests can drive the protocol clients against it. Write gathers the client's bytes into
 * CR LF lines and passes each one to Command. Command records the line in the shared FakeMailbox
 * and answers through Pop3 or Imap, which append to output_, and Read then hands that text back in
 * pieces. Every stream opened on a FakeMailbox shares its messages, UIDs and fault switches, and
 * deletions reach it only through Expunge. Read and Write call Fail unless Open has connected the
 * stream.
 */
#include "FakeMailServer.h"

#include "mail/LumoMIME.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace receivetest {

namespace {

// Turns each LF into CR LF and copies every other character, so "a\nb" becomes "a\r\nb".
std::string CrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// Dot-stuffs a multi-line POP3 reply: any line starting with '.' gets one more dot, so a message
// line of "." cannot end the reply early; ".x\r\ny" becomes "..x\r\ny".
std::string Stuffed(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        end = end == std::string::npos ? text.size() : end + 2;
        if (text[start] == '.')
            out += '.';
        out += text.substr(start, end - start);
        start = end;
    }
    return out;
}

// Returns the headers through the CR LF CR LF that ends them, hence end + 4; a message without a
// blank line is returned whole.
std::string HeaderPart(const std::string& message)
{
    const std::size_t end = message.find("\r\n\r\n");
    return end == std::string::npos ? message : message.substr(0, end + 4);
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Breaks the Base64 text into lines of at most 76 characters, each ending in CR LF; 100 encoded
// characters give lines of 76 and 24.
std::string Base64Lines(const std::string& bytes)
{
    const std::string encoded = mail::Base64Encode(bytes);
    std::string lines;
    for (std::size_t at = 0; at < encoded.size(); at += 76)
        lines += encoded.substr(at, 76) + "\r\n";
    return lines;
}

}  // namespace

// With virtualCount set, each number yields a message generated from that number and nothing is
// stored; otherwise number is 1-based, and messages.at throws std::out_of_range outside 1..size.
std::string FakeMailbox::Message(int number) const
{
    if (virtualCount != 0)
        return MailText("gen@example.test", "generated " + std::to_string(number), "text");
    return messages.at(static_cast<std::size_t>(number - 1));
}

// Gives UIDs lazily: asking for number 3 first fills positions 1 to 3 from nextUid, so by default
// they get 101, 102 and 103. nextUid only grows, so a removed message's UID is never handed out
// again. number must be at least 1.
std::uint32_t FakeMailbox::Uid(int number)
{
    while (uids.size() < static_cast<std::size_t>(number))
        uids.push_back(nextUid++);
    return uids[static_cast<std::size_t>(number - 1)];
}

// Tests every current message against each comma-separated range, by number or, with byUid, by
// UID, which gives all of them UIDs. Results follow the order of the ranges, a message in two
// ranges comes twice, and a bound that is not a number reads as 0. "1:3,7" over five messages
// gives 1, 2, 3.
std::vector<int> FakeMailbox::Numbers(const std::string& set, bool byUid)
{
    const int count = virtualCount != 0 ? virtualCount : static_cast<int>(messages.size());
    std::vector<int> numbers;
    std::istringstream in(set);
    for (std::string range; std::getline(in, range, ',');) {
        const std::size_t colon = range.find(':');
        const long first = std::atol(range.substr(0, colon).c_str());
        const long last = colon == std::string::npos ? first : std::atol(range.substr(colon + 1).c_str());
        for (int n = 1; n <= count; ++n) {
            const long key = byUid ? static_cast<long>(Uid(n)) : n;
            if (key >= first && key <= last)
                numbers.push_back(n);
        }
    }
    return numbers;
}

FakeMailStream::FakeMailStream(std::shared_ptr<FakeMailbox> mailbox, bool imap)
    : mailbox_(std::move(mailbox)), imap_(imap)
{
}

// RaiseConnecting fires before the refusal check, so the attempt is reported even when the
// connection is refused.
void FakeMailStream::Open()
{
    RaiseConnecting();
    if (mailbox_->refuseConnect)
        Fail(ECONNREFUSED,
             std::string("Socket error: cannot connect to ") + PeerName() + " (" + std::strerror(ECONNREFUSED) + ")");
    connected_ = true;
    ++mailbox_->sessions;
    // A silent mailbox sends not even a greeting, so the client's first Read already waits for
    // Interrupt.
    output_ = mailbox_->silent ? "" : imap_ ? "* OK fake IMAP ready\r\n" : "+OK fake POP3 ready\r\n";
    RaiseConnect();
}

void FakeMailStream::Close()
{
    if (!connected_)
        return;
    connected_ = false;
    RaiseDisconnect();
}

// The flag is set under the mutex before notifying, so a Read about to wait cannot miss it; it is
// never cleared, so any later wait returns at once.
void FakeMailStream::Interrupt()
{
    {
        std::lock_guard lock(interruptMutex_);
        interrupt_ = true;
    }
    interrupted_.notify_all();
}

std::size_t FakeMailStream::Read(char* buffer, std::size_t size)
{
    // A silent server with nothing queued blocks the Read until Interrupt and then fails it as
    // cancelled, like a server that hangs.
    if (connected_ && output_.empty() && mailbox_->silent) {
        std::unique_lock lock(interruptMutex_);
        interrupted_.wait(lock, [this] { return interrupt_; });
        Fail(ECANCELED, "Socket error: interrupted");
    }
    if (!connected_ || output_.empty())
        Fail(ECONNRESET, "Socket error: the server " + PeerName() + " closed the connection");
    // Copies at most size bytes and keeps the rest for the next Read; 10 queued bytes read with
    // size 4 leave 6.
    const std::size_t count = std::min(size, output_.size());
    std::memcpy(buffer, output_.data(), count);
    output_.erase(0, count);
    return count;
}

void FakeMailStream::Write(std::string_view bytes)
{
    if (!connected_)
        Fail(ENOTCONN, "Socket error: write to a closed connection");
    // Buffers until a whole CR LF line is there, so a command split over several writes runs once
    // it is complete, and several lines in one write run in order.
    input_.append(bytes);
    std::size_t end;
    while ((end = input_.find("\r\n")) != std::string::npos) {
        const std::string line = input_.substr(0, end);
        input_.erase(0, end + 2);
        Command(line);
    }
}

void FakeMailStream::Command(const std::string& line)
{
    if (dropped_)
        return;  // what was said before the drop still arrives, then the end
    mailbox_->commands.push_back(line);
    if (imap_)
        Imap(line);
    else
        Pop3(line);
}

void FakeMailStream::Expunge(std::set<int>& numbers)
{
    // Erases from the highest number down so each erase leaves the positions still to erase
    // unchanged; {2, 4} erases 4, then 2.
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        mailbox_->deletedNumbers.push_back(*it);
        if (mailbox_->virtualCount == 0) {
            // Makes sure a UID entry exists at this position before erasing it, so uids stays
            // aligned with messages.
            mailbox_->Uid(*it);
            mailbox_->uids.erase(mailbox_->uids.begin() + (*it - 1));
            mailbox_->messages.erase(mailbox_->messages.begin() + (*it - 1));
        }
    }
    numbers.clear();
}

void FakeMailStream::Pop3(const std::string& line)
{
    const std::vector<std::string> w = Words(line);
    const std::string command = w.empty() ? "" : w[0];
    const int count =
        mailbox_->virtualCount != 0 ? mailbox_->virtualCount : static_cast<int>(mailbox_->messages.size());
    // number is the first argument, or 0 when it is absent or not numeric; exists is then false,
    // so commands on a missing message fall through to -ERR.
    const int number = w.size() > 1 ? std::atoi(w[1].c_str()) : 0;
    const bool exists = number >= 1 && number <= count;
    if (command == "USER") {
        output_ += "+OK\r\n";
    } else if (command == "PASS") {
        output_ += mailbox_->rejectLogin ? "-ERR authentication failed\r\n" : "+OK logged in\r\n";
    } else if (command == "STAT") {
        output_ += "+OK " + std::to_string(count) + " 1000\r\n";
    } else if (command == "CAPA") {
        output_ += "+OK\r\nTOP\r\nUIDL\r\n" + std::string(mailbox_->pipelining ? "PIPELINING\r\n" : "") + ".\r\n";
    } else if (command == "UIDL" && w.size() == 1) {
        output_ += "+OK\r\n";
        for (int n = 1; n <= count; ++n)
            output_ += std::to_string(n) + " u" + std::to_string(mailbox_->Uid(n)) + "\r\n";
        output_ += ".\r\n";
    } else if (command == "LIST" && w.size() == 1) {
        output_ += "+OK\r\n";
        for (int n = 1; n <= count; ++n)
            output_ += std::to_string(n) + " " + std::to_string(mailbox_->Message(n).size()) + "\r\n";
        output_ += ".\r\n";
    } else if (command == "LIST" && exists) {
        output_ += "+OK " + std::to_string(number) + " " + std::to_string(mailbox_->Message(number).size()) + "\r\n";
    } else if (command == "TOP" && exists && number != mailbox_->failHeadersOf) {
        output_ += "+OK\r\n" + Stuffed(HeaderPart(mailbox_->Message(number))) + ".\r\n";
    } else if (command == "RETR" && exists && number != mailbox_->failRetrieveOf) {
        // A drop queues nothing and sets dropped_, so later commands are ignored and Read fails
        // once the earlier replies are consumed.
        if (number == mailbox_->dropAtRetrieveOf) {
            dropped_ = true;
            return;
        }
        if (mailbox_->onRetrieve)
            mailbox_->onRetrieve(number);
        output_ += "+OK\r\n" + Stuffed(mailbox_->Message(number)) + ".\r\n";
    } else if (command == "DELE" && exists) {
        marked_.insert(number);
        output_ += "+OK\r\n";
    } else if (command == "QUIT") {
        if (mailbox_->quitReply.empty()) {
            connected_ = false;
            return;
        }
        // rfind at position 0 tests the prefix: marks are expunged only when the reply does not
        // start with -ERR.
        if (mailbox_->quitReply.rfind("-ERR", 0) != 0)
            Expunge(marked_);
        output_ += mailbox_->quitReply + "\r\n";
    } else {
        output_ += "-ERR " + line + "\r\n";
    }
}

void FakeMailStream::Imap(const std::string& line)
{
    const std::vector<std::string> w = Words(line);
    if (w.size() < 2) {
        output_ += "* BAD\r\n";
        return;
    }
    const std::string& tag = w[0];
    const std::string& command = w[1];
    const int count =
        mailbox_->virtualCount != 0 ? mailbox_->virtualCount : static_cast<int>(mailbox_->messages.size());
    const int number = w.size() > 2 ? std::atoi(w[2].c_str()) : 0;
    const bool exists = number >= 1 && number <= count;
    const std::string ok = tag + " OK done\r\n";
    if (command == "LOGIN") {
        output_ += mailbox_->rejectLogin ? tag + " NO login failed\r\n" : ok;
    } else if (command == "SELECT") {
        output_ += "* " + std::to_string(count) + " EXISTS\r\n" + ok;
    } else if (command == "STATUS") {
        const bool unseen = line.find("UNSEEN") != std::string::npos;
        output_ +=
            "* STATUS INBOX (" + std::string(unseen ? "UNSEEN 0" : "MESSAGES " + std::to_string(count)) + ")\r\n" + ok;
    } else if ((command == "FETCH" && w.size() > 3 && line.find(':') != std::string::npos) ||
               (command == "UID" && w.size() > 4 && w[2] == "FETCH")) {
        // Reached by a plain FETCH whose line holds a ':' or by any UID FETCH; a single-number
        // FETCH without ':' goes to the later branch. The set is w[2], or w[3] after UID.
        const bool byUid = command == "UID";
        const std::string items = line.substr(line.find('(', line.find(w[byUid ? 3 : 2])));
        const bool sizes = items.find("RFC822.SIZE") != std::string::npos;
        const bool headers = items.find("HEADER") != std::string::npos;
        const std::vector<int> numbers = mailbox_->Numbers(w[byUid ? 3 : 2], byUid);
        const auto has = [&numbers](int n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); };
        // A refused header block ends the session (BAD); a full text asked
        // for alone is refused (NO), and left out of a set.
        if (headers && has(mailbox_->failHeadersOf)) {
            output_ += tag + " BAD fetch failed\r\n";
            return;
        }
        if (!headers && !sizes && numbers.size() == 1 && numbers[0] == mailbox_->failRetrieveOf) {
            output_ += tag + " NO fetch refused\r\n";
            return;
        }
        for (const int n : numbers) {
            const std::string message = mailbox_->Message(n);
            const std::string uid = "UID " + std::to_string(mailbox_->Uid(n));
            // A size listing ignores the failure and drop settings and lists every message in the
            // set.
            if (sizes) {
                output_ += "* " + std::to_string(n) + " FETCH (" + uid + " RFC822.SIZE " +
                           std::to_string(message.size()) + ")\r\n";
                continue;
            }
            if ((headers && n == mailbox_->failHeadersOf) || (!headers && n == mailbox_->failRetrieveOf))
                continue;
            // A drop keeps the replies already queued for earlier messages, but the tagged OK
            // never comes.
            if (!headers && n == mailbox_->dropAtRetrieveOf) {
                dropped_ = true;
                return;
            }
            // message was copied at the top of the loop, so the text sent is the one from before
            // the callback ran.
            if (!headers && mailbox_->onRetrieve)
                mailbox_->onRetrieve(n);
            const std::string part = headers ? HeaderPart(message) : message;
            // The literal {n} holds the part's byte count so the client reads exactly that much
            // after the CR LF; a 120-byte header block gives {120}.
            output_ += "* " + std::to_string(n) + " FETCH (" + uid + (headers ? " BODY[HEADER] {" : " BODY[] {") +
                       std::to_string(part.size()) + "}\r\n" + part + ")\r\n";
        }
        output_ += ok;
    } else if (command == "UID" && w.size() > 4 && w[2] == "STORE") {
        for (const int n : mailbox_->Numbers(w[3], true))
            marked_.insert(n);
        output_ += ok;
    } else if (command == "FETCH" && exists && w.size() > 3) {
        const std::string message = mailbox_->Message(number);
        if (w[3] == "RFC822.SIZE") {
            output_ +=
                "* " + std::to_string(number) + " FETCH (RFC822.SIZE " + std::to_string(message.size()) + ")\r\n" + ok;
            return;
        }
        const bool headers = w[3] == "RFC822.HEADER";
        // Unlike the set fetch, onRetrieve runs here before the refusal check, so it is also
        // called for a refused message.
        if (!headers && mailbox_->onRetrieve)
            mailbox_->onRetrieve(number);
        if ((headers && number == mailbox_->failHeadersOf) || (!headers && number == mailbox_->failRetrieveOf)) {
            output_ += tag + (headers ? " BAD fetch failed\r\n" : " NO fetch refused\r\n");
            return;
        }
        const std::string part = headers ? HeaderPart(message) : message;
        output_ += "* " + std::to_string(number) + " FETCH (" + w[3] + " {" + std::to_string(part.size()) + "}\r\n" +
                   part + ")\r\n" + ok;
    } else if (command == "STORE" && exists) {
        marked_.insert(number);
        output_ += ok;
    } else if (command == "EXPUNGE") {
        if (mailbox_->failExpunge) {
            output_ += tag + " NO expunge failed\r\n";
            return;
        }
        Expunge(marked_);
        output_ += ok;
    } else if (command == "LOGOUT") {
        output_ += "* BYE\r\n" + ok;
    } else {
        output_ += tag + " BAD unknown\r\n";
    }
}

std::string MailText(const std::string& from, const std::string& subject, const std::string& body)
{
    // The To header is fixed and a newline follows the body, so every line, the last one included,
    // ends in CR LF.
    return CrLf("From: " + from + "\nTo: box@example.test\nSubject: " + subject +
                "\nMIME-Version: 1.0\nContent-Type: text/plain\n\n" + body + "\n");
}

std::string MailWithAttachments(const std::string& from, const std::string& subject, const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& attachments)
{
    // The boundary is always XyZ; each attachment part names the file in both Content-Type and
    // Content-Disposition and ends with CR LF-terminated Base64 lines, so the closing boundary
    // starts its own line.
    std::string text = CrLf("From: " + from + "\nTo: box@example.test\nSubject: " + subject +
                            "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XyZ\"\n\n" +
                            "--XyZ\nContent-Type: text/plain\n\n" + body + "\n");
    for (const auto& [name, bytes] : attachments)
        text += CrLf("--XyZ\nContent-Type: application/octet-stream; name=\"" + name +
                     "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" + name +
                     "\"\n\n") +
                Base64Lines(bytes);
    return text + CrLf("--XyZ--\n");
}

}  // namespace receivetest
