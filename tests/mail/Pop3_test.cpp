/*
 * Drives the POP3 client against a scripted byte stream and checks what it writes, what it returns
 * and which events it raises. The Pop3Dialogue fixture owns one client, keeps a pointer to the
 * scripted stream that client owns, and records error and progress events in vectors the cases
 * inspect. A case first scripts the exchange with alternating Server and Client steps. It then
 * runs Connect, Login and Init through StartSession, performs the operation under test, and
 * confirms the stream saw the scripted writes. Pop3Chunking replays some dialogues with several
 * chunk values, the Pop3Settings cases build their own clients, and one case uses a real loopback
 * listener.
 */
#include "mail/LumoPOP3.h"
#include "platform/PlatformError.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ScriptedStream;

// One recorded OnError call. The cases compare sender with the client for refused replies and with
// its socket for a timeout, and code with a constant such as kLoginRejected or with an errno
// value.
struct ErrorEvent {
    void* sender;
    std::int32_t code;
    std::string text;
};

// A POP3 client wired to a scripted server, with its events recorded.
class Pop3Dialogue : public ::testing::Test {
protected:
    // Every case starts with a ready client, so a TEST_F body can script the server at once.
    Pop3Dialogue() { NewClient(); }

    // A fresh client and scripted server, for each case of a table.
    void NewClient()
    {
        // The client takes ownership of the stream, so the raw pointer is taken before the move.
        // Assigning pop destroys the previous client and its stream, and server then points at the
        // new one.
        auto stream = std::make_unique<ScriptedStream>();
        server = stream.get();
        pop = std::make_unique<TLumoPOP>(std::move(stream));
        pop->Host = "pop.example.test";
        pop->UserId = "alice";
        pop->UserPasswd = "secret";
        // NewClient does not clear the recorders, so calls to it inside a loop keep appending to
        // the same vectors.
        pop->OnError = [this](void* sender, std::int32_t code, const std::string& text) {
            errors.push_back({sender, code, text});
        };
        pop->OnRetrieveProgress = [this](void*, std::uint16_t percent) { progress.push_back(percent); };
    }

    // Greeting, login and STAT; LAST refused as by most servers today.
    void ScriptSession(const std::string& stat, std::size_t chunk = 0)
    {
        // The same chunk value goes to every server reply. Each session script includes LAST after
        // STAT because Init sends it, and the caller appends LIST, RETR and the rest after this
        // prefix.
        server->Server("+OK POP3 ready\r\n", chunk)
            .Client("USER alice\r\n")
            .Server("+OK\r\n", chunk)
            .Client("PASS secret\r\n")
            .Server("+OK logged in\r\n", chunk)
            .Client("STAT\r\n")
            .Server("+OK " + stat + "\r\n", chunk)
            .Client("LAST\r\n")
            .Server("-ERR Unknown command: LAST\r\n", chunk);
    }

    void StartSession()
    {
        // Order matters: Login needs the open connection, and Init sends STAT and LAST, which the
        // script places after PASS.
        pop->Connect();
        ASSERT_FALSE(pop->Failed());
        ASSERT_TRUE(pop->Login());
        pop->Init();
    }

    void ExpectScriptDone()
    {
        // Together these require that the client wrote only the scripted lines and consumed every
        // scripted step.
        EXPECT_THAT(server->Mismatches(), IsEmpty());
        EXPECT_TRUE(server->Finished());
    }

    // Not owned: points into the stream held by pop and is valid only while that client lives.
    ScriptedStream* server = nullptr;
    std::unique_ptr<TLumoPOP> pop;
    std::vector<ErrorEvent> errors;
    std::vector<std::uint16_t> progress;
};

TEST_F(Pop3Dialogue, NegativeGreetingLeavesConnectedButFailed)
{
    // A -ERR greeting sets Failed but leaves the connection open. The reply splits into the status
    // word and the rest, without the CRLF.
    server->Server("-ERR go away\r\n");
    pop->Connect();
    EXPECT_TRUE(pop->Connected());
    EXPECT_TRUE(pop->Failed());
    EXPECT_EQ(pop->LastReplyStatus(), "-ERR");
    EXPECT_EQ(pop->LastReplyText(), "go away");
}

TEST_F(Pop3Dialogue, RefusedLastIsNoFailure)
{
    // STAT 3 1200 sets MsgCount to 3. Because LAST is refused, NewMsgCount falls back to the full
    // 3, and the session still reaches Transaction with no error event.
    ScriptSession("3 1200");
    StartSession();
    EXPECT_FALSE(pop->Failed());
    EXPECT_EQ(pop->MsgCount(), 3);
    EXPECT_EQ(pop->NewMsgCount(), 3);
    EXPECT_EQ(pop->SessionState(), TSessionState::Transaction);
    EXPECT_THAT(errors, IsEmpty());
    ExpectScriptDone();
}

TEST_F(Pop3Dialogue, LastGivesTheUnseenCount)
{
    server->Server("+OK\r\n")
        .Client("USER alice\r\n")
        .Server("+OK\r\n")
        .Client("PASS secret\r\n")
        .Server("+OK\r\n")
        .Client("STAT\r\n")
        .Server("+OK 5 900\r\n")
        .Client("LAST\r\n")
        .Server("+OK 2\r\n");
    // With STAT 5 and LAST 2, NewMsgCount is 5 minus 2, that is 3: the messages numbered above the
    // last one seen.
    StartSession();
    EXPECT_EQ(pop->MsgCount(), 5);
    EXPECT_EQ(pop->NewMsgCount(), 3);
}

TEST_F(Pop3Dialogue, RefusedLoginTakesTheErrorPath)
{
    server->Server("+OK\r\n")
        .Client("USER alice\r\n")
        .Server("+OK\r\n")
        .Client("PASS secret\r\n")
        .Server("-ERR [AUTH] Authentication failed.\r\n");
    // A -ERR to PASS raises one error with the client as sender and the reply text without its
    // status word, then closes the connection. A later RetrieveMessage therefore throws
    // platform::Error with "Not connected.".
    pop->Connect();
    EXPECT_FALSE(pop->Login());
    EXPECT_TRUE(pop->Failed());
    EXPECT_FALSE(pop->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].sender, pop.get());
    EXPECT_EQ(errors[0].code, TLumoPOP::kLoginRejected);
    EXPECT_EQ(errors[0].text, "[AUTH] Authentication failed.");
    TLumoMsg message;
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
    // type.
    EXPECT_THROW(
        {
            try {
                pop->RetrieveMessage(1, message);
            } catch (const platform::Error& error) {
                EXPECT_STREQ(error.what(), "Not connected.");
                throw;
            }
        },
        platform::Error);
    ExpectScriptDone();
}

// A reply is positive only when it starts with "+OK": anything else a
// server says to USER or PASS is a refusal.
TEST_F(Pop3Dialogue, OnlyPlusOkIsPositive)
{
    // Each reply differs from "+OK" in case, prefix, length or content. A local client keeps the
    // fixture's recorders empty, and no PASS is scripted because a refused USER ends the login.
    for (const char* reply : {"OK fine\r\n", "+ok\r\n", "* OK\r\n", "\r\n", "+O\r\n"}) {
        SCOPED_TRACE(reply);
        auto stream = std::make_unique<ScriptedStream>();
        stream->Server("+OK\r\n").Client("USER alice\r\n").Server(reply);
        TLumoPOP client(std::move(stream));
        client.UserId = "alice";
        std::vector<std::int32_t> codes;
        client.OnError = [&](void*, std::int32_t code, const std::string&) { codes.push_back(code); };
        client.Connect();
        EXPECT_FALSE(client.Login());
        EXPECT_THAT(codes, ElementsAre(TLumoPOP::kLoginRejected));
    }
}

TEST_F(Pop3Dialogue, LoginWithoutConnectionIsAnError)
{
    // Login on a client that never connected throws rather than returning false.
    EXPECT_THROW(pop->Login(), platform::Error);
}

// Reuses the fixture's client and recorders and adds the chunk value that each server reply is
// given.
class Pop3Chunking : public Pop3Dialogue, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(Pop3Chunking, RetrieveFindsTheTerminatorAndUndoesStuffing)
{
    const std::size_t chunk = GetParam();
    // Dot-stuffed lines lose one leading dot: "..leading dot" becomes ".leading dot", and a line
    // of two dots becomes ".". The closing CRLF, dot, CRLF arrives spread over three Server steps,
    // so the terminator search must span reads.
    ScriptSession("1 97", chunk);
    server->Client("LIST 1\r\n")
        .Server("+OK 1 97\r\n", chunk)
        .Client("RETR 1\r\n")
        .Server("+OK 97 octets\r\nSubject: dots\r\n\r\n..leading dot\r\n...two dots\r\n..\r\n", chunk)
        .Server("..last\r", chunk)
        .Server("\n.", chunk)  // the terminator split over two reads
        .Server("\r\n", chunk);
    StartSession();
    TLumoMsg message;
    message.ClearRawMailAfterParse = false;
    ASSERT_TRUE(pop->RetrieveMessage(1, message));
    EXPECT_EQ(message.Subject, "dots");
    // Size is the 97 announced by LIST, although the scripted message after "+OK 97 octets" is
    // shorter than that.
    EXPECT_EQ(message.Size, 97);
    EXPECT_THAT(message.Text, ElementsAre(".leading dot", "..two dots", ".", ".last"));
    ExpectScriptDone();
}

// A greeting far longer than one read is taken whole; its rest is never
// mistaken for the replies to the login.
TEST_P(Pop3Chunking, LongGreetingIsReadWhole)
{
    // The 5000-character filler makes the greeting far longer than a short reply. Every later
    // reply must still pair with USER, PASS, STAT and LAST.
    const std::string greeting = "+OK " + std::string(5000, 'g') + " <1896.697170952@dbc.mtview.ca.us>\r\n";
    server->Server(greeting, GetParam())
        .Client("USER alice\r\n")
        .Server("+OK\r\n", GetParam())
        .Client("PASS secret\r\n")
        .Server("+OK logged in\r\n", GetParam())
        .Client("STAT\r\n")
        .Server("+OK 2 320\r\n", GetParam())
        .Client("LAST\r\n")
        .Server("-ERR no LAST\r\n", GetParam());
    StartSession();
    EXPECT_EQ(pop->MsgCount(), 2);
    EXPECT_THAT(errors, IsEmpty());
    ExpectScriptDone();
}

// Each chunk value becomes a named instance such as Chunk7 of both chunking cases.
INSTANTIATE_TEST_SUITE_P(Reads, Pop3Chunking, ::testing::Values(0, 1, 3, 7),
                         [](const auto& param) { return "Chunk" + std::to_string(param.param); });

TEST_F(Pop3Dialogue, ProgressComesInTenPercentSteps)
{
    // This makes 553 lines of 72 octets, 39,816 octets, the first multiple past 39,800. With the
    // 21-octet head and the 3-octet terminator, the reply is 39,840 octets against the 40,000 that
    // LIST announces.
    std::string body;
    while (body.size() < 40000 - 200)
        body += std::string(70, 'x') + "\r\n";
    const std::string reply = "+OK\r\nSubject: big\r\n\r\n" + body + ".\r\n";
    ScriptSession("1 40000");
    // The reply arrives 1024 octets at a time, about 2.6 percent of 40,000. A step may therefore
    // land a few points past its ten-percent mark, and the checks allow up to 4 above it.
    server->Client("LIST 1\r\n").Server("+OK 1 40000\r\n").Client("RETR 1\r\n").Server(reply, 1024);
    StartSession();
    TLumoMsg message;
    ASSERT_TRUE(pop->RetrieveMessage(1, message));
    // Exactly ten events are expected: nine near 10 through 90 and a final 100.
    ASSERT_GE(progress.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_GE(progress[i], 10 * (i + 1)) << "event " << i;
        EXPECT_LT(progress[i], 10 * (i + 1) + 5) << "event " << i;
    }
    EXPECT_EQ(progress.back(), 100);  // the message is a little short of 40,000 octets
    EXPECT_EQ(progress.size(), 10u);
}

TEST_F(Pop3Dialogue, CancelDuringRetrieveLeavesTheMessageUnchanged)
{
    ScriptSession("1 5000");
    bool after = false;
    // A cancelled retrieve must not raise the after-retrieve event.
    pop->OnAfterRetrieve = [&](void*) { after = true; };
    // The Do step calls Cancel from within the scripted dialogue once part of the message has
    // arrived. The script then expects only QUIT, so writing any DELE would be a mismatch.
    server->Client("LIST 1\r\n")
        .Server("+OK 1 5000\r\n")
        .Client("RETR 1\r\n")
        .Server("+OK\r\nSubject: first part\r\n\r\nline\r\n")
        .Do([this] { pop->Cancel(); })
        .Client("QUIT\r\n");
    StartSession();
    TLumoMsg message;
    // The preset subject shows that the partial message is not parsed into the caller's object.
    message.Subject = "untouched";
    EXPECT_FALSE(pop->RetrieveMessage(1, message));
    EXPECT_EQ(message.Subject, "untouched");
    EXPECT_FALSE(after);
    EXPECT_THAT(errors, IsEmpty());
    // Deletes are skipped once cancelled; QUIT is still sent.
    pop->DeleteMessage(1);
    pop->Disconnect();
    ExpectScriptDone();
}

TEST_F(Pop3Dialogue, RefusedRetrieveKeepsTheSessionRefusedDeleteEndsIt)
{
    ScriptSession("2 300");
    // RETR refused raises kRetrieveRejected and keeps the connection open. DELE refused raises
    // kDeleteRejected and ends the session, so the next DeleteMessage throws.
    server->Client("LIST 1\r\n")
        .Server("+OK 1 100\r\n")
        .Client("RETR 1\r\n")
        .Server("-ERR no such message\r\n")
        .Client("DELE 2\r\n")
        .Server("-ERR locked\r\n");
    StartSession();
    TLumoMsg message;
    EXPECT_FALSE(pop->RetrieveMessage(1, message));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, TLumoPOP::kRetrieveRejected);
    EXPECT_EQ(errors[0].text, "no such message");
    EXPECT_TRUE(pop->Connected()) << "one message the server will not give ends nothing";
    pop->DeleteMessage(2);
    EXPECT_EQ(errors.back().code, TLumoPOP::kDeleteRejected);
    EXPECT_FALSE(pop->Connected());
    EXPECT_THROW(pop->DeleteMessage(1), platform::Error);
    ExpectScriptDone();
}

TEST_F(Pop3Dialogue, QuitCountsOnlyWhenTheServerConfirmsIt)
{
    // The deletions take effect once the server has taken QUIT; only its +OK
    // says that it has.
    struct Case {
        const char* name;
        std::function<void(ScriptedStream&)> answer;
        bool confirmed;
    };
    // Four endings are tested: a +OK delivered one octet at a time confirms QUIT, while a -ERR, a
    // silent server and a script with nothing after QUIT do not. Each ending must still leave the
    // client disconnected with its normal timeout back.
    for (const Case& c :
         {Case{"in pieces", [](ScriptedStream& s) { s.Server("+OK bye\r\n", 1); }, true},
          Case{"refused", [](ScriptedStream& s) { s.Server("-ERR some deleted messages not removed\r\n"); }, false},
          Case{"silent", [](ScriptedStream& s) { s.Silence(); }, false},
          Case{"closed", [](ScriptedStream&) {}, false}}) {
        SCOPED_TRACE(c.name);
        // A fresh client per case. The shared error vector keeps growing, which these cases do not
        // inspect.
        NewClient();
        ScriptSession("1 100");
        server->Client("DELE 1\r\n").Server("+OK\r\n").Client("QUIT\r\n");
        c.answer(*server);
        StartSession();
        pop->DeleteMessage(1);
        EXPECT_EQ(pop->Disconnect(), c.confirmed);
        EXPECT_FALSE(pop->Connected());
        EXPECT_EQ(server->Timeout(), pop->Timeout()) << "the short wait for QUIT is undone";
        ExpectScriptDone();
    }
}

TEST_F(Pop3Dialogue, TheWaitForQuitGrowsWithTheDeletions)
{
    // The server deletes before it answers QUIT; with thousands of messages
    // that takes longer than a silent server is given.
    struct Case {
        std::chrono::milliseconds timeout;
        int deletions;
        std::chrono::milliseconds wait;
    };
    // The expected waits fit the shorter of the timeout and 10 s, plus 4 ms per deletion. Two
    // deletions give 10,008 ms, a 2 s timeout with three gives 2,012 ms, and 5000 give 10 s plus
    // 20 s, that is 30 s.
    for (const Case& c : {Case{60s, 0, 10s}, Case{60s, 2, 10'008ms}, Case{2s, 3, 2'012ms}, Case{60s, 5000, 30s}}) {
        SCOPED_TRACE(c.deletions);
        NewClient();
        pop->SetTimeout(c.timeout);
        ScriptSession(std::to_string(c.deletions) + " 100");
        for (int n = 1; n <= c.deletions; ++n)
            server->Client("DELE " + std::to_string(n) + "\r\n").Server("+OK\r\n");
        std::chrono::milliseconds seen{};
        // The Do step samples the stream's timeout right after the QUIT reply, while the longer
        // wait is still set.
        server->Client("QUIT\r\n").Server("+OK bye\r\n").Do([&] { seen = server->Timeout(); });
        StartSession();
        for (int n = 1; n <= c.deletions; ++n)
            pop->DeleteMessage(static_cast<std::uint16_t>(n));
        EXPECT_TRUE(pop->Disconnect());
        EXPECT_EQ(seen, c.wait);
        // Once Disconnect returns, the configured timeout is in place again.
        EXPECT_EQ(server->Timeout(), c.timeout);
        ExpectScriptDone();
    }
}

TEST_F(Pop3Dialogue, RetrieveAllListsEveryMessageAndSkipsDeleted)
{
    ScriptSession("3 300");
    server->Client("DELE 2\r\n").Server("+OK deleted\r\n");
    for (int n : {1, 3})
        server->Client("LIST " + std::to_string(n) + "\r\n")
            .Server("+OK " + std::to_string(n) + " 40\r\n")
            .Client("TOP " + std::to_string(n) + " 0\r\n")
            .Server("+OK\r\nSubject: message " + std::to_string(n) + "\r\n\r\n.\r\n");
    StartSession();
    std::vector<int> deletedEvents;
    pop->OnDelete = [&](void*, std::uint16_t index) { deletedEvents.push_back(index); };
    pop->DeleteMessage(2);
    // DeleteMessage lowers MsgCount from 3 to 2 and raises OnDelete with the deleted number.
    EXPECT_EQ(pop->MsgCount(), 2);
    EXPECT_THAT(deletedEvents, ElementsAre(2));
    // The loop runs from 1 to the message count at its start and skips the
    // deleted number, as the server keeps the numbers until QUIT.
    TLumoMsgList list;
    // With a count of 2, numbers 1 and 2 are visited and 2 is skipped, so only one TOP is sent and
    // one item is listed.
    EXPECT_EQ(pop->RetrieveAllMessagesOnlyHeaders(list), 1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Subject, "message 1");
}

// The header listing reads headers only: a blank-looking line followed by
// what looks like a uuencoded block without its end must not fail the list.
TEST_F(Pop3Dialogue, HeaderListingNeverParsesABody)
{
    ScriptSession("1 90");
    // The body-like lines come inside the TOP 1 0 reply, after a header line holding only a space.
    // The list must still hold one item with subject scan and no attached files.
    server->Client("LIST 1\r\n")
        .Server("+OK 1 90\r\n")
        .Client("TOP 1 0\r\n")
        .Server("+OK\r\nSubject: scan\r\n \r\nbegin 644 scan.pdf\r\n\r\n.\r\n");
    StartSession();
    TLumoMsgList list;
    EXPECT_EQ(pop->RetrieveAllMessagesOnlyHeaders(list), 1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Subject, "scan");
    EXPECT_EQ(list.Items(0).AttachedFiles.Count(), 0);
}

TEST_F(Pop3Dialogue, RetrieveAllRightAfterInitNumbersFromOne)
{
    ScriptSession("2 300");
    for (int n : {1, 2})
        server->Client("LIST " + std::to_string(n) + "\r\n")
            .Server("+OK " + std::to_string(n) + " 40\r\n")
            .Client("TOP " + std::to_string(n) + " 0\r\n")
            .Server("+OK\r\nSubject: message " + std::to_string(n) + "\r\n\r\n.\r\n");
    StartSession();
    TLumoMsgList list;
    // Both items come back in order from number 1, each with the Size given by its LIST reply.
    EXPECT_EQ(pop->RetrieveAllMessagesOnlyHeaders(list), 2);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0).Subject, "message 1");
    EXPECT_EQ(list.Items(1).Subject, "message 2");
    EXPECT_EQ(list.Items(1).Size, 40);
    ExpectScriptDone();
}

TEST_F(Pop3Dialogue, UidlAndARefusedDelete)
{
    ScriptSession("1 100");
    // GetUIDL returns the part of the "+OK 1 id" reply after the message number. The refused DELE
    // then raises kDeleteRejected.
    server->Client("UIDL 1\r\n").Server("+OK 1 00000001abc\r\n").Client("DELE 1\r\n").Server("-ERR locked\r\n");
    StartSession();
    EXPECT_EQ(pop->GetUIDL(1), "00000001abc");
    pop->DeleteMessage(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, TLumoPOP::kDeleteRejected);
    ExpectScriptDone();
}

TEST_F(Pop3Dialogue, SilentServerFailsTheOperationThroughTheErrorPath)
{
    ScriptSession("1 100");
    server->Client("LIST 1\r\n").Server("+OK 1 100\r\n").Client("RETR 1\r\n").Server("+OK\r\nSubject: s\r\n").Silence();
    StartSession();
    TLumoMsg message;
    // The timeout surfaces as platform::SocketError with ETIMEDOUT. The client is then failed and
    // disconnected, and the one OnError comes from its socket, not from the client.
    try {
        pop->RetrieveMessage(1, message);
        FAIL() << "a silent server must fail the retrieve";
    } catch (const platform::SocketError& error) {
        EXPECT_EQ(error.ErrorCode(), ETIMEDOUT);
    }
    EXPECT_TRUE(pop->Failed());
    EXPECT_FALSE(pop->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].sender, &pop->Socket());
    EXPECT_EQ(errors[0].code, ETIMEDOUT);
}

TEST_F(Pop3Dialogue, ConnectFailureOnlySetsFailed)
{
    // Connect does not throw on a refused connection. It sets Failed and reports the errno
    // together with its text.
    server->RefuseConnect(ECONNREFUSED);
    pop->Connect();
    EXPECT_TRUE(pop->Failed());
    EXPECT_FALSE(pop->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, ECONNREFUSED);
    EXPECT_THAT(errors[0].text, ::testing::HasSubstr("Connection refused"));
}

TEST(Pop3Settings, PortAndHostReachTheStream)
{
    struct Case {
        const char* host;
        const char* port;
        const char* address;
        const char* name;
        std::uint16_t expectedPort;
    };
    // An IPv4 literal goes to Address and leaves the name empty, while anything else, even a
    // five-part dotted string, goes to Host. A Port that is empty or not a number falls back to
    // 110.
    const Case cases[] = {
        {"10.1.2.3", "995", "10.1.2.3", "", 995},
        {"pop.example.test", "not a port", "", "pop.example.test", 110},
        {"1.2.3.4.5", "", "", "1.2.3.4.5", 110},
    };
    for (const Case& c : cases) {
        auto stream = std::make_unique<ScriptedStream>();
        ScriptedStream* server = stream.get();
        server->Server("+OK\r\n");
        TLumoPOP pop(std::move(stream));
        pop.Host = c.host;
        pop.Port = c.port;
        // The timeout set before Connect is the one the stream receives.
        pop.SetTimeout(250ms);
        pop.Connect();
        EXPECT_EQ(server->Address(), c.address);
        EXPECT_EQ(server->Host(), c.name);
        EXPECT_EQ(server->Port(), c.expectedPort);
        EXPECT_EQ(server->Timeout(), 250ms);
    }
}

TEST(Pop3Settings, ConnectionEventsArePassedOn)
{
    for (const char* host : {"pop.example.test", "192.0.2.1"}) {
        auto stream = std::make_unique<ScriptedStream>();
        stream->Server("+OK\r\n").Client("QUIT\r\n").Server("+OK bye\r\n");
        TLumoPOP pop(std::move(stream));
        pop.Host = host;
        std::vector<std::string> events;
        pop.OnLookup = [&](void* sender, platform::ByteStream& socket) {
            EXPECT_EQ(sender, &pop);
            EXPECT_EQ(&socket, &pop.Socket());
            events.push_back("lookup");
        };
        pop.OnConnecting = [&](void*, platform::ByteStream&) { events.push_back("connecting"); };
        pop.OnConnect = [&](void*) { events.push_back("connect"); };
        pop.OnDisconnect = [&](void*) { events.push_back("disconnect"); };
        pop.OnSendTextToSocket = [&](void*, const std::string& text) { events.push_back("sent " + text); };
        pop.OnReceiveTextFromSocket = [&](void*, const std::string& text) { events.push_back("got " + text); };
        pop.Connect();
        pop.Disconnect();
        // The text events carry each line with its CRLF, in the order the lines crossed the
        // stream.
        std::vector<std::string> expected = {"connecting",    "connect",         "got +OK\r\n",
                                             "sent QUIT\r\n", "got +OK bye\r\n", "disconnect"};
        // Lookup is raised only for a host name; for the numeric host the events start with
        // connecting.
        if (std::string(host) == "pop.example.test")
            expected.insert(expected.begin(), "lookup");
        EXPECT_EQ(events, expected) << host;
    }
}

// A listening socket that never accepts: the kernel completes the connection,
// and the client then waits for a greeting that never comes.
TEST(Pop3RealSocket, GreetingThatNeverComesTimesOut)
{
    // SOCK_CLOEXEC keeps the listener out of any child process.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed port lets the kernel pick a free one, which getsockname reads back. With a
    // backlog of 1 the kernel completes the handshake without any accept.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    // No stream is passed here, unlike the scripted cases, and the client connects to the loopback
    // listener.
    TLumoPOP pop;
    pop.Host = "127.0.0.1";
    pop.Port = std::to_string(ntohs(address.sin_port));
    pop.SetTimeout(300ms);
    int code = 0;
    pop.OnError = [&](void*, std::int32_t error, const std::string&) { code = error; };
    const auto start = std::chrono::steady_clock::now();
    pop.Connect();
    const auto took = std::chrono::steady_clock::now() - start;
    // The listener is closed only after Connect returns, so the connection stays in its backlog
    // for the whole wait.
    close(listener);
    EXPECT_TRUE(pop.Failed());
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(code, ETIMEDOUT);
    // A wait under 250 ms would mean the client gave up well before its 300 ms timeout.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 10s);
}

}  // namespace
