// Servers that never stop talking, talk too slowly or send numbers out of
// range: each ends the connection with an error that names the server and
// the limit, and the client holds no more than the limit allows.
#include "mail/LumoIMAP.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::ScriptedStream;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// The most a client may have read from a server that went past a limit: the
// limit, one more read (64 KiB) before it notices, and the short replies of
// the script before.
constexpr std::size_t Within(std::size_t limit)
{
    // For example, Within(64 * kKiB) is 65,536 + 65,536 + 256 = 131,328 bytes.
    return limit + 64 * kKiB + 256;
}

// A client of any of the three kinds on a scripted server, with the texts
// of its error events.
template <class Client>
struct Session {
    Session()
    {
        // The raw pointer is taken before the stream moves into the client, which owns it from
        // then on. server stays usable only while client lives.
        auto stream = std::make_unique<ScriptedStream>();
        server = stream.get();
        client = std::make_unique<Client>(std::move(stream));
        client->Host = "mail.example.test";
        // The handler captures this, so a Session must stay where it was built. Each error event
        // appends one code and one text.
        client->OnError = [this](void*, std::int32_t code, const std::string& text) {
            codes.push_back(code);
            errors.push_back(text);
        };
    }

    ScriptedStream* server = nullptr;
    std::unique_ptr<Client> client;
    std::vector<int> codes;
    std::vector<std::string> errors;
};

std::string EhloLine()
{
    // The client greets with the local host name, so the scripted line must use the same name.
    return "EHLO " + platform::LocalHostName() + "\r\n";
}

// The error a session ended with: one event, the socket error's text.
template <class Client>
void ExpectEndedWith(const Session<Client>& s, int code, const std::string& server, const std::string& limit)
{
    // ASSERT stops the helper on a wrong count, so the front() calls below never read an empty
    // list.
    ASSERT_EQ(s.errors.size(), 1u) << ::testing::PrintToString(s.errors);
    EXPECT_EQ(s.codes.front(), code);
    EXPECT_THAT(s.errors.front(), HasSubstr(server));
    EXPECT_THAT(s.errors.front(), HasSubstr(limit));
    EXPECT_TRUE(s.client->Failed());
    EXPECT_FALSE(s.client->Connected());
}

TEST(EndlessServer, Pop3GreetingLineWithoutEnd)
{
    Session<TLumoPOP> s;
    // A greeting that never ends its line; only the 64 KiB line limit can stop it.
    s.server->Endless("x");
    s.client->Connect();
    ExpectEndedWith(s, EMSGSIZE, "mail.example.test:110", "a line longer than 64 KiB");
    EXPECT_LE(s.server->BytesServed(), Within(64 * kKiB));
}

TEST(EndlessServer, SmtpLineWithoutCrLf)
{
    Session<TLumoSMTP> s;
    // The first line ends properly; only the second one never does.
    s.server->Server("220-first line\r\n").Endless("no line end ");
    s.client->Connect();
    ExpectEndedWith(s, EMSGSIZE, "mail.example.test:25", "a line longer than 64 KiB");
    EXPECT_LE(s.server->BytesServed(), Within(64 * kKiB));
}

TEST(EndlessServer, SmtpMultiLineReplyWithoutEnd)
{
    Session<TLumoSMTP> s;
    // Every line ends, but each "220-" line announces another. Only the 1 MiB total for a
    // multi-line reply can stop it.
    s.server->Endless("220-and more\r\n");
    s.client->Connect();
    ExpectEndedWith(s, EMSGSIZE, "mail.example.test:25", "a multi-line reply longer than 1 MiB");
    EXPECT_LE(s.server->BytesServed(), Within(kMiB));
}

TEST(EndlessServer, ImapUntaggedLinesWithoutEnd)
{
    Session<TLumoIMAP> s;
    s.client->UserId = "alice";
    s.client->UserPasswd = "secret";
    // Commands are tagged with the client's counter, starting at 1. The untagged lines never lead
    // to the tagged reply, so the 1 MiB reply limit must end the session.
    s.server->Server("* OK ready\r\n").Client("LUMO___1 LOGIN alice secret\r\n").Endless("* OK still here\r\n");
    ASSERT_TRUE(s.client->Connect());
    EXPECT_THROW(s.client->Login(), platform::SocketError);
    ExpectEndedWith(s, EMSGSIZE, "mail.example.test:143", "a reply longer than 1 MiB");
    EXPECT_LE(s.server->BytesServed(), Within(kMiB));
}

TEST(EndlessServer, ImapLiteralOfATerabyte)
{
    Session<TLumoIMAP> s;
    s.server->Server("* OK ready\r\n")
        .Client("LUMO___1 FETCH 1 RFC822.SIZE\r\n")
        .Server("* 1 FETCH (RFC822.SIZE 100)\r\nLUMO___1 OK\r\n")
        .Client("LUMO___2 FETCH 1 RFC822\r\n")
        .Server("* 1 FETCH (RFC822 {1000000000000}\r\n")
        .Endless("x");
    ASSERT_TRUE(s.client->Connect());
    TLumoMsg message;
    EXPECT_THROW(s.client->RetrieveMessage(1, message), platform::SocketError);
    ExpectEndedWith(s, EMSGSIZE, "mail.example.test:143", "a literal longer than 512 MiB");
    // A literal of 10^12 bytes is announced. The client must refuse it before reading its bytes,
    // hence the bound Within(0), which is 65,792 bytes.
    EXPECT_LE(s.server->BytesServed(), Within(0));
}

TEST(EndlessServer, Pop3MessageWithoutTerminator)
{
    Session<TLumoPOP> s;
    // The message limit is lowered to 2 MiB, so the endless data reaches it quickly.
    s.client->SetLimits({.Line = 64 * kKiB, .Reply = kMiB, .Message = 2 * kMiB});
    s.server->Server("+OK\r\n")
        .Client("LIST 1\r\n")
        .Server("+OK 1 120\r\n")
        .Client("RETR 1\r\n")
        .Server("+OK\r\n")
        .Endless("a message line that never ends in a lone dot\r\n");
    s.client->Connect();
    TLumoMsg message;
    EXPECT_THROW(s.client->RetrieveMessage(1, message), platform::SocketError);
    ExpectEndedWith(s, EMSGSIZE, "mail.example.test:110", "a message longer than 2 MiB");
    EXPECT_LE(s.server->BytesServed(), Within(2 * kMiB));
}

TEST(EndlessServer, Pop3CapabilitiesWithoutEnd)
{
    Session<TLumoPOP> s;
    platform::TlsSettings tls;
    tls.Mode = platform::TlsMode::StartTls;
    s.client->SetTls(tls);
    // With STARTTLS, the client asks for CAPA while connecting, and the capability list never
    // ends.
    s.server->Server("+OK\r\n").Client("CAPA\r\n").Server("+OK\r\n").Endless("X-SOMETHING\r\n");
    s.client->Connect();
    ExpectEndedWith(s, EMSGSIZE, "mail.example.test:110", "a multi-line reply longer than 1 MiB");
}

TEST(EndlessServer, Pop3MessageAnnouncedLargerThanTheLimit)
{
    Session<TLumoPOP> s;
    // 2,147,483,647 announced bytes exceed the 512 MiB limit. The script ends after LIST, so the
    // client must fail before sending RETR.
    s.server->Server("+OK\r\n").Client("LIST 1\r\n").Server("+OK 1 2147483647\r\n");
    s.client->Connect();
    TLumoMsg message;
    EXPECT_THROW(s.client->RetrieveMessage(1, message), platform::SocketError);
    ExpectEndedWith(s, EMSGSIZE, "mail.example.test:110", "512 MiB");
}

// A clock that the script moves on.
struct ScriptClock {
    std::chrono::steady_clock::time_point now{};
    TLumoPOP::SteadyClock Reader()
    {
        // The reader captures this, so the ScriptClock must outlive the client that calls it.
        return [this] { return now; };
    }
};

TEST(SlowServer, MessageDeadlineGrowsWithItsAnnouncedSize)
{
    // Four lines, 100 s apart: too slow for a small message, in time for one
    // announced at 1,600 KiB (300 s + 100 s).
    const struct {
        std::uint64_t size;
        bool inTime;
    } cases[] = {{120, false}, {1600 * kKiB, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Session<TLumoPOP> s;
        ScriptClock clock;
        s.client->SetClock(clock.Reader());
        s.server->Server("+OK\r\n")
            .Client("LIST 1\r\n")
            .Server("+OK 1 " + std::to_string(c.size) + "\r\n")
            .Client("RETR 1\r\n")
            .Server("+OK\r\n");
        // Do steps run between server lines, moving the clock on 100 s before each of the four
        // lines: 400 s in all.
        for (int i = 0; i < 4; ++i)
            s.server->Do([&] { clock.now += 100s; }).Server("Subject: slow\r\n");
        s.server->Server(".\r\n");
        s.client->Connect();
        TLumoMsg message;
        if (c.inTime) {
            EXPECT_TRUE(s.client->RetrieveMessage(1, message));
            EXPECT_THAT(s.errors, IsEmpty());
        } else {
            EXPECT_THROW(s.client->RetrieveMessage(1, message), platform::SocketError);
            ExpectEndedWith(s, ETIMEDOUT, "mail.example.test:110", "within the 300 s allowed");
        }
    }
}

TEST(SlowServer, EachCommandHasItsOwnDeadline)
{
    // 250 s for each of two commands is in time; 350 s for one is not.
    Session<TLumoSMTP> s;
    ScriptClock clock;
    s.client->SetClock(clock.Reader());
    s.server->Server("220-mail.example.test\r\n")
        .Do([&] { clock.now += 250s; })
        .Server("220 ready\r\n")
        .Client(EhloLine())
        .Server("250-mail.example.test\r\n")
        .Do([&] { clock.now += 250s; })
        .Server("250 8BITMIME\r\n")
        .Client("QUIT\r\n")
        .Do([&] { clock.now += 350s; })
        .Server("221 bye\r\n");
    // Each reply during Connect waits 250 s, which stays under the 300 s each command is allowed.
    s.client->Connect();
    EXPECT_FALSE(s.client->Failed());
    // The reply to QUIT comes 350 s late, so the timeout is reported during Disconnect.
    s.client->Disconnect();
    ExpectEndedWith(s, ETIMEDOUT, "mail.example.test:25", "within the 300 s allowed");
}

TEST(BadNumbers, Pop3StatAndLast)
{
    const struct {
        const char* name;
        std::string replies;  // to STAT, and to LAST when it is asked
        const char* error;
    } cases[] = {
        {"LastNegative", "+OK 3 300\r\n+OK -2147483648\r\n", "\"-2147483648\" as a number of the last message read"},
        {"StatNotANumber", "+OK 12x 300\r\n", "\"12x\" as a message count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session<TLumoPOP> s;
        // The replies are split after the first CRLF. The first line answers STAT; anything left
        // answers LAST, which the script expects only in that case.
        const std::size_t stat = c.replies.find("\r\n") + 2;
        s.server->Server("+OK\r\n").Client("STAT\r\n").Server(c.replies.substr(0, stat));
        if (stat != c.replies.size())
            s.server->Client("LAST\r\n").Server(c.replies.substr(stat));
        s.client->Connect();
        EXPECT_THROW(s.client->Init(), platform::SocketError);
        ExpectEndedWith(s, EPROTO, "mail.example.test:110", c.error);
    }
}

TEST(BadNumbers, Pop3ListSize)
{
    // A negative size, one with eleven digits and one that is not all digits are each refused.
    for (const char* size : {"-5", "99999999999", "1e3"}) {
        SCOPED_TRACE(size);
        Session<TLumoPOP> s;
        s.server->Server("+OK\r\n").Client("LIST 1\r\n").Server("+OK 1 " + std::string(size) + "\r\n");
        s.client->Connect();
        TLumoMsg message;
        EXPECT_THROW(s.client->RetrieveMessage(1, message), platform::SocketError);
        ExpectEndedWith(s, EPROTO, "mail.example.test:110", "as a message size");
    }
}

TEST(BadNumbers, ImapCountsAndSizes)
{
    const struct {
        const char* name;
        std::string status;
        const char* error;
    } cases[] = {
        {"MessagesTooLarge", "* STATUS INBOX (MESSAGES 99999999999)\r\n", "after (MESSAGES"},
        {"MessagesNegative", "* STATUS INBOX (MESSAGES -1)\r\n", "after (MESSAGES"},
    };
    // Both a count that is too large and a negative one are refused at the number after
    // "(MESSAGES".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session<TLumoIMAP> s;
        s.server->Server("* OK ready\r\n")
            .Client("LUMO___1 SELECT INBOX\r\n")
            .Server("* OK [UIDVALIDITY 7] ok\r\nLUMO___1 OK\r\n")
            .Client("LUMO___2 STATUS INBOX (MESSAGES)\r\n")
            .Server(c.status + "LUMO___2 OK\r\n");
        ASSERT_TRUE(s.client->Connect());
        EXPECT_THROW(s.client->SelectFolder("INBOX"), platform::SocketError);
        ExpectEndedWith(s, EPROTO, "mail.example.test:143", c.error);
    }

    Session<TLumoIMAP> s;
    s.server->Server("* OK ready\r\n")
        .Client("LUMO___1 FETCH 1 RFC822.SIZE\r\n")
        .Server("* 1 FETCH (RFC822.SIZE 4294967296)\r\nLUMO___1 OK\r\n");
    ASSERT_TRUE(s.client->Connect());
    TLumoMsg message;
    EXPECT_THROW(s.client->RetrieveMessage(1, message), platform::SocketError);
    // 4,294,967,296 is 2^32, one past the largest unsigned 32-bit value, and the client rejects it
    // as a size.
    ExpectEndedWith(s, EPROTO, "mail.example.test:143", "\"4294967296\" after RFC822.SIZE");
}

TEST(BadNumbers, SmtpSize)
{
    Session<TLumoSMTP> s;
    // The SIZE keyword in the EHLO reply carries no number, which ends the session during Connect.
    s.server->Server("220 ready\r\n").Client(EhloLine()).Server("250-mail.example.test\r\n250 SIZE lots\r\n");
    s.client->Connect();
    ExpectEndedWith(s, EPROTO, "mail.example.test:25", "\"lots\" as its SIZE");
}

}  // namespace
