#pragma once

// An SMTP server in memory behind the byte-stream interface: it answers every
// command the way an accepting server does and keeps the messages it
// accepts, so that worker tests can send real messages without sockets. The
// test decides where it misbehaves: refuse the connection to a host, refuse
// or break off the n-th message.

#include "mail/LumoSMTP.h"
#include "platform/ByteStream.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sendtest {

struct ReceivedMail {
    std::string host;
    std::string sender;
    std::vector<std::string> recipients;
    std::string data;  // the message text, CR LF line ends, dots unstuffed
};

class FakeSmtpServer {
public:
    enum class Fault {
        None,
        Refuse,               // the message gets 554
        DropBeforeAccepting,  // the connection breaks before the final dot is answered; nothing kept
        DropAfterAccepting,   // the message is kept, but the connection breaks before the 250 arrives
    };

    // Hosts whose connection is refused.
    std::set<std::string> refusedHosts;
    // The fault for message n (0-based, counting every message that reaches the final dot).
    int faultyMessage = -1;
    Fault fault = Fault::None;
    // A recipient the server refuses at RCPT (550).
    std::string refusedRecipient;
    // Runs when a DATA command arrives (on the client's thread).
    std::function<void()> onData;
    // The largest message announced in the EHLO reply (SIZE); 0: none announced.
    std::size_t sizeLimit = 0;
    // PIPELINING announced in the EHLO reply.
    bool pipelining = false;

    std::vector<ReceivedMail> Mails() const
    {
        std::lock_guard lock(mutex_);
        return mails_;
    }
    std::vector<std::string> Commands() const
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }

    // A client whose connection goes to this server.
    std::unique_ptr<TLumoSMTP> Client();

private:
    friend class FakeSmtpStream;
    mutable std::mutex mutex_;
    std::vector<ReceivedMail> mails_;
    std::vector<std::string> commands_;
    int messagesSeen_ = 0;
};

class FakeSmtpStream : public platform::ByteStream {
public:
    explicit FakeSmtpStream(FakeSmtpServer& server) : server_(server) {}

    void Open() override
    {
        if (server_.refusedHosts.count(Host()) || server_.refusedHosts.count(Address()))
            Fail(ECONNREFUSED, "Socket error: cannot connect to " + PeerName() + " (Connection refused)");
        connected_ = true;
        broken_ = false;
        output_ = "220 fake.example.test ESMTP\r\n";
        RaiseConnect();
    }
    void Close() override
    {
        if (!connected_)
            return;
        connected_ = false;
        RaiseDisconnect();
    }
    bool Connected() const override { return connected_; }

    std::size_t Read(char* buffer, std::size_t size) override
    {
        if (!connected_ || broken_ || output_.empty())
            Fail(ECONNRESET, "Socket error: the server closed the connection (Connection reset by peer)");
        const std::size_t count = std::min(size, output_.size());
        output_.copy(buffer, count);
        output_.erase(0, count);
        return count;
    }

    void Write(std::string_view bytes) override
    {
        if (!connected_ || broken_)
            Fail(EPIPE, "Socket error: cannot write to the server (Broken pipe)");
        input_.append(bytes);
        for (std::size_t end; (end = input_.find("\r\n")) != std::string::npos;) {
            const std::string line = input_.substr(0, end);
            input_.erase(0, end + 2);
            Line(line);
        }
    }

private:
    void Line(const std::string& line)
    {
        if (inData_) {
            if (line != ".") {
                data_ += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
                return;
            }
            inData_ = false;
            EndOfData();
            return;
        }
        {
            std::lock_guard lock(server_.mutex_);
            server_.commands_.push_back(line);
        }
        const std::string verb = line.substr(0, 4);
        if (verb == "EHLO") {
            output_ += server_.pipelining ? "250-OK\r\n250-PIPELINING\r\n" : "250-OK\r\n";
            output_ +=
                server_.sizeLimit != 0 ? "250 SIZE " + std::to_string(server_.sizeLimit) + "\r\n" : "250 8BITMIME\r\n";
        } else if (verb == "HELO" || verb == "RSET")
            output_ += "250 OK\r\n";
        else if (verb == "MAIL") {
            mail_ = ReceivedMail{Host().empty() ? Address() : Host(), Between(line, '<', '>'), {}, {}};
            output_ += "250 2.1.0 Ok\r\n";
        } else if (verb == "RCPT") {
            if (Between(line, '<', '>') == server_.refusedRecipient) {
                output_ += "550 5.1.1 No such user\r\n";
                return;
            }
            mail_.recipients.push_back(Between(line, '<', '>'));
            output_ += "250 2.1.5 Ok\r\n";
        } else if (verb == "DATA") {
            if (mail_.recipients.empty()) {
                output_ += "554 5.5.1 Error: no valid recipients\r\n";
                return;
            }
            if (server_.onData)
                server_.onData();
            inData_ = true;
            data_.clear();
            output_ += "354 End data with <CR><LF>.<CR><LF>\r\n";
        } else if (verb == "QUIT")
            output_ += "221 2.0.0 Bye\r\n";
        else
            output_ += "502 5.5.2 Error: command not recognized\r\n";
    }

    void EndOfData()
    {
        std::lock_guard lock(server_.mutex_);
        const bool faulty = server_.messagesSeen_++ == server_.faultyMessage;
        const FakeSmtpServer::Fault fault = faulty ? server_.fault : FakeSmtpServer::Fault::None;
        if (fault == FakeSmtpServer::Fault::Refuse) {
            output_ += "554 5.7.1 Message refused by the test\r\n";
            return;
        }
        if (fault == FakeSmtpServer::Fault::DropBeforeAccepting) {
            broken_ = true;
            return;
        }
        mail_.data = data_;
        server_.mails_.push_back(mail_);
        if (fault == FakeSmtpServer::Fault::DropAfterAccepting) {
            broken_ = true;
            return;
        }
        output_ += "250 2.0.0 Ok: queued\r\n";
    }

    static std::string Between(const std::string& line, char open, char close)
    {
        const std::size_t start = line.find(open);
        const std::size_t end = line.rfind(close);
        return start == std::string::npos || end == std::string::npos || end < start
                   ? std::string()
                   : line.substr(start + 1, end - start - 1);
    }

    FakeSmtpServer& server_;
    bool connected_ = false;
    bool broken_ = false;
    bool inData_ = false;
    std::string input_;
    std::string output_;
    std::string data_;
    ReceivedMail mail_;
};

inline std::unique_ptr<TLumoSMTP> FakeSmtpServer::Client()
{
    return std::make_unique<TLumoSMTP>(std::make_unique<FakeSmtpStream>(*this));
}

}  // namespace sendtest
