/*
 * Drives the POP3, IMAP and SMTP clients against live mail servers described by MailServerEnv, and
 * skips each test when that environment is absent. The round-trip tests send three messages with
 * attachments through SMTP from one user to the other. They poll the mailbox over POP3 until every
 * message has arrived, then fetch headers and full messages over POP3 or IMAP. Each received
 * message is matched by subject to what was sent, then deleted, and the mailbox is checked to end
 * empty. Attachments are written into the fixture's temporary folder before sending. Two more
 * tests check that wrong passwords, a closed port and an unknown host fail with one error per
 * client, and quickly.
 */
#include "mail/LumoIMAP.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"
#include "platform/PlatformError.h"

#include "MailServerEnv.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::MailServerEnv;

// One message as sent, to compare with what comes back.
struct SentMessage {
    std::string subject;
    std::vector<std::string> text;
    std::map<std::string, std::string> attachments;  // file name -> bytes
};

// A fixed seed gives the same bytes on every run, so a failure repeats. Only the low eight bits of
// each draw are kept.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Trailing empty lines are ignored on both sides: for example, {"a", "", ""} compares equal to
// {"a"}. Empty lines in the middle still count.
std::vector<std::string> WithoutTrailingBlankLines(std::vector<std::string> lines)
{
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Keyed by file name, so two attachments with the same name would leave only the later body.
std::map<std::string, std::string> Attachments(const TLumoMsg& message)
{
    std::map<std::string, std::string> files;
    for (const TAttachedFile& file : message.AttachedFiles)
        files[file.FileName] = file.Body;
    return files;
}

class MailServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MailServerEnv::Available())
            GTEST_SKIP() << "the mail servers run only under ctest (fixture \"mailservers\")";
        env = std::make_unique<MailServerEnv>();
    }

    // Three messages with attachments for one recipient: binary bytes, a text
    // whose lines start with dots, and an attachment larger than one read.
    std::vector<SentMessage> Messages(const std::string& tag)
    {
        std::vector<SentMessage> messages = {
            {tag + " one",
             {"First message.", ".a line with a leading dot", "..and two dots", "."},
             {{"all-bytes.bin", std::string()}}},
            {tag + " two",
             {"Second message, two attachments."},
             {{"notes.txt", "line one\r\n.dot line\r\nline three\r\n"}, {"random.dat", RandomBytes(50000, 7)}}},
            {tag + " three", {"Third message.", "", "After an empty line."}, {{"small.bin", RandomBytes(3, 1)}}},
        };
        // all-bytes.bin starts empty above and is filled here with each value from 0 to 255 once,
        // 256 octets in all.
        for (int c = 0; c < 256; ++c)
            messages[0].attachments["all-bytes.bin"] += static_cast<char>(c);
        return messages;
    }

    // Sends each message through SMTP; the first without login, the others
    // through the submission port with AUTH LOGIN as the other user.
    void Send(const std::vector<SentMessage>& messages, int recipient)
    {
        // The sender is the other of the two users: recipient 1 gives 2, and recipient 2 gives 1.
        const int other = 3 - recipient;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const bool login = i > 0;
            TLumoSMTP smtp;
            smtp.Host = env->Host();
            // i = 0 goes to SMTP_PORT without login, while i = 1 and 2 go to SUBMISSION_PORT with
            // NeedAuth set. The credentials are filled in both cases.
            smtp.Port = env->Get(login ? "SUBMISSION_PORT" : "SMTP_PORT");
            smtp.NeedAuth = login;
            smtp.UserName = env->UserName(other);
            smtp.Password = env->Password(other);
            std::vector<std::string> errors;
            smtp.OnError = [&](void*, std::int32_t code, const std::string& text) {
                errors.push_back(std::to_string(code) + " " + text);
            };
            smtp.Connect();
            // A fatal assertion here only returns from Send, so each caller wraps it in
            // ASSERT_NO_FATAL_FAILURE.
            ASSERT_FALSE(smtp.Failed()) << ::testing::PrintToString(errors);

            TLumoMsg message;
            message.From = env->Address(other);
            message.UserName = "Test Sender";
            message.SendTo = env->Address(recipient);
            message.Subject = messages[i].subject;
            message.Text = messages[i].text;
            for (const auto& [name, bytes] : messages[i].attachments)
                message.AttachedFiles.Add(folder.Write(name, bytes).string());
            EXPECT_TRUE(smtp.SendTheMessage(message));
            EXPECT_FALSE(smtp.Failed()) << ::testing::PrintToString(errors);
            smtp.Disconnect();
            EXPECT_THAT(errors, IsEmpty());
        }
    }

    // Postfix may deliver the messages in any order: they are matched by subject.
    static void Compare(const std::vector<SentMessage>& messages, const TLumoMsg& received)
    {
        // Returns after comparing with the sent message whose subject matches. A received subject
        // that matches none is recorded as a failure.
        for (const SentMessage& sent : messages)
            if (sent.subject == received.Subject)
                return Compare(sent, received);
        ADD_FAILURE() << "unexpected message \"" << received.Subject << "\"";
    }

    static std::vector<std::string> Subjects(const std::vector<SentMessage>& messages)
    {
        std::vector<std::string> subjects;
        for (const SentMessage& sent : messages)
            subjects.push_back(sent.subject);
        return subjects;
    }

    static void Compare(const SentMessage& sent, const TLumoMsg& received)
    {
        SCOPED_TRACE(sent.subject);
        EXPECT_EQ(received.Subject, sent.subject);
        EXPECT_EQ(WithoutTrailingBlankLines(received.Text), WithoutTrailingBlankLines(sent.text));
        const auto files = Attachments(received);
        std::vector<std::string> names, sentNames;
        // Names with sizes are compared first, so a mismatch shows which files differ in length.
        // The ASSERT stops before files.at could throw on a missing name.
        for (const auto& entry : files)
            names.push_back(entry.first + " (" + std::to_string(entry.second.size()) + " octets)");
        for (const auto& entry : sent.attachments)
            sentNames.push_back(entry.first + " (" + std::to_string(entry.second.size()) + " octets)");
        ASSERT_EQ(names, sentNames);
        for (const auto& [name, bytes] : sent.attachments)
            EXPECT_TRUE(files.at(name) == bytes) << name << " differs";
    }

    // POP3 and IMAP clients share these field names, so one template sets up either one: the host,
    // the port under portKey, the user's credentials and a 20-second timeout.
    template <typename Client>
    void Configure(Client& client, const std::string& portKey, int user)
    {
        client.Host = env->Host();
        client.Port = env->Get(portKey);
        client.UserId = env->UserName(user);
        client.UserPasswd = env->Password(user);
        client.SetTimeout(20s);
    }

    // Delivery through LMTP takes a moment: waits until the mailbox holds `count` messages.
    int WaitForPop3Count(int user, int count)
    {
        int seen = -1;
        // Makes at most 100 attempts 100 ms apart, which is about ten seconds of sleep. seen
        // starts at -1, so even a wait for 0 messages connects at least once. Each attempt opens a
        // fresh connection.
        for (int attempt = 0; attempt < 100 && seen != count; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(100ms);
            TLumoPOP pop;
            Configure(pop, "POP3_PORT", user);
            pop.Connect();
            // A connection or login failure returns -1 at once, which never equals a count the
            // callers ask for.
            if (pop.Failed() || !pop.Login())
                return -1;
            pop.Init();
            seen = pop.MsgCount();
            pop.Disconnect();
        }
        // The last count seen, which differs from count only when every attempt ran out.
        return seen;
    }

    std::unique_ptr<MailServerEnv> env;
    testsupport::TempDir folder;
};

TEST_F(MailServers, SendListRetrieveAndDeleteOverPop3)
{
    const int user = 1;
    const auto messages = Messages("pop3");
    ASSERT_NO_FATAL_FAILURE(Send(messages, user));
    ASSERT_EQ(WaitForPop3Count(user, 3), 3);

    TLumoPOP pop;
    Configure(pop, "POP3_PORT", user);
    std::vector<std::string> errors;
    pop.OnError = [&](void*, std::int32_t code, const std::string& text) {
        errors.push_back(std::to_string(code) + " " + text);
    };
    // With this set, each retrieved message carries its UIDL, which is checked below.
    pop.GetUIDLsOnRetrieve = true;
    pop.Connect();
    ASSERT_FALSE(pop.Failed());
    ASSERT_TRUE(pop.Login());
    pop.Init();
    ASSERT_EQ(pop.MsgCount(), 3);

    TLumoMsgList headers;
    ASSERT_EQ(pop.RetrieveAllMessagesOnlyHeaders(headers), 3);
    std::vector<std::string> listed;
    for (int i = 0; i < 3; ++i) {
        listed.push_back(headers.Items(i).Subject);
        // Every message comes from user 2, the sender Send picks for recipient 1.
        EXPECT_THAT(headers.Items(i).From, HasSubstr(env->Address(2)));
        EXPECT_GT(headers.Items(i).Size, 0);
    }
    EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(Subjects(messages)));
    for (std::uint16_t n = 1; n <= 3; ++n) {
        TLumoMsg message;
        ASSERT_TRUE(pop.RetrieveMessage(n, message));
        Compare(messages, message);
        EXPECT_FALSE(message.UIDL.empty());
        // The count drops within the session as messages are deleted. The WaitForPop3Count on a
        // new connection afterwards checks that the deletions held after Disconnect.
        pop.DeleteMessage(n);
    }
    EXPECT_EQ(pop.MsgCount(), 0);
    pop.Disconnect();
    EXPECT_THAT(errors, IsEmpty());
    EXPECT_EQ(WaitForPop3Count(user, 0), 0);
}

TEST_F(MailServers, SendListRetrieveDeleteAndExpungeOverImap)
{
    const int user = 2;
    const auto messages = Messages("imap");
    ASSERT_NO_FATAL_FAILURE(Send(messages, user));
    // Delivery to user 2 is awaited over POP3 even though the messages are then read over IMAP.
    ASSERT_EQ(WaitForPop3Count(user, 3), 3);

    TLumoIMAP imap;
    Configure(imap, "IMAP_PORT", user);
    std::vector<std::string> errors;
    imap.OnError = [&](void*, std::int32_t code, const std::string& text) {
        errors.push_back(std::to_string(code) + " " + text);
    };
    ASSERT_TRUE(imap.Connect());
    ASSERT_TRUE(imap.Login());
    ASSERT_TRUE(imap.SelectFolder("INBOX"));
    ASSERT_EQ(imap.MsgCount(), 3);

    TLumoMsgList headers;
    ASSERT_EQ(imap.RetrieveAllMessagesOnlyHeaders(headers), 3);
    std::vector<std::string> listed;
    for (int i = 0; i < 3; ++i) {
        listed.push_back(headers.Items(i).Subject);
        EXPECT_GT(headers.Items(i).Size, 0);
    }
    EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(Subjects(messages)));
    for (std::uint16_t n = 1; n <= 3; ++n) {
        TLumoMsg message;
        ASSERT_TRUE(imap.RetrieveMessage(n, message));
        Compare(messages, message);
        EXPECT_TRUE(imap.DeleteMessage(n));
    }
    // Deletion is followed by Expunge, and a second connection below then finds INBOX empty.
    EXPECT_TRUE(imap.Expunge());
    imap.Disconnect();
    EXPECT_FALSE(imap.Connected());
    EXPECT_THAT(errors, IsEmpty());

    TLumoIMAP again;
    Configure(again, "IMAP_PORT", user);
    ASSERT_TRUE(again.Connect());
    ASSERT_TRUE(again.Login());
    ASSERT_TRUE(again.SelectFolder("INBOX"));
    EXPECT_EQ(again.MsgCount(), 0);
    again.Disconnect();
}

TEST_F(MailServers, WrongPasswordsAreRefused)
{
    std::vector<std::pair<std::int32_t, std::string>> errors;
    const auto record = [&](void*, std::int32_t code, const std::string& text) { errors.emplace_back(code, text); };

    TLumoPOP pop;
    Configure(pop, "POP3_PORT", 1);
    pop.UserPasswd = "wrong";
    pop.OnError = record;
    pop.Connect();
    EXPECT_FALSE(pop.Login());
    EXPECT_TRUE(pop.Failed());
    ASSERT_EQ(errors.size(), 1u);
    // A POP3 rejection is reported through OnError with kLoginRejected and leaves the client
    // Failed.
    EXPECT_EQ(errors[0].first, TLumoPOP::kLoginRejected);
    EXPECT_THAT(errors[0].second, HasSubstr("Authentication failed"));

    errors.clear();
    TLumoIMAP imap;
    Configure(imap, "IMAP_PORT", 1);
    imap.UserPasswd = "wrong";
    imap.OnError = record;
    ASSERT_TRUE(imap.Connect());
    EXPECT_FALSE(imap.Login());  // NO: a plain false
    EXPECT_THAT(imap.LastReplyText(), HasSubstr("NO"));
    // IMAP raises no error event for NO, so the list is still empty when SMTP starts, and the
    // single entry checked below is SMTP's.
    EXPECT_THAT(errors, IsEmpty());
    imap.Disconnect();

    TLumoSMTP smtp;
    smtp.Host = env->Host();
    smtp.Port = env->Get("SUBMISSION_PORT");
    smtp.NeedAuth = true;
    smtp.UserName = env->UserName(1);
    smtp.Password = "wrong";
    smtp.OnError = record;
    // With NeedAuth on the submission port, a rejected AUTH makes Connect itself fail; there is no
    // separate login call.
    smtp.Connect();
    EXPECT_TRUE(smtp.Failed());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 535);
}

// A loopback port nothing listens on.
std::string ClosedPort()
{
    // Binding the zero-initialised address, with port 0, lets the system pick a free loopback
    // port. getsockname reads which one, and closing the socket leaves nothing listening there.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return std::to_string(ntohs(address.sin_port));
}

TEST_F(MailServers, UnreachablePortAndUnknownHostFailQuickly)
{
    struct Case {
        const char* name;
        std::string host;
        std::string port;
        const char* text;
    };
    const Case cases[] = {
        {"closed port", "127.0.0.1", ClosedPort(), "Connection refused"},
        {"unknown host", "no-such-host.invalid", "110", "cannot look up no-such-host.invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        // All three clients record into one list, so three texts mean each client reported exactly
        // one error.
        const auto record = [&](void*, std::int32_t, const std::string& text) { texts.push_back(text); };
        const auto start = std::chrono::steady_clock::now();

        TLumoPOP pop;
        pop.Host = c.host;
        pop.Port = c.port;
        pop.OnError = record;
        pop.Connect();
        EXPECT_TRUE(pop.Failed());

        TLumoSMTP smtp;
        smtp.Host = c.host;
        smtp.Port = c.port;
        smtp.OnError = record;
        smtp.Connect();
        EXPECT_TRUE(smtp.Failed());

        TLumoIMAP imap;
        imap.Host = c.host;
        imap.Port = c.port;
        imap.OnError = record;
        EXPECT_FALSE(imap.Connect());

        // All three attempts together must end within 15 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        ASSERT_EQ(texts.size(), 3u);
        for (const std::string& text : texts)
            EXPECT_THAT(text, HasSubstr(c.text));
    }
}

}  // namespace
