/*
 * Feeds the dialogues of kCases into mail::DialogueTrace, cut into pieces of 1, 2, 3 and 7 bytes
 * and also as whole passings, and demands the same lines each time. Each line is prefixed "C: " or
 * "S: ", with passwords and authentication data shown as "****", message bodies and literals as
 * byte counts and control bytes as "?". The second test puts a DialogueTrace behind
 * platform::TracingStream, between a POP3 client and a scripted server. It checks that the client
 * still signs in, that its events and the host and port still pass through, and that the tap sees
 * the connection steps and the masked dialogue.
 */
#include "mail/DialogueTrace.h"
#include "mail/LumoPOP3.h"
#include "platform/TracingStream.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// One direction's bytes as they pass: true for what the client sent.
struct Passing {
    // True for bytes the client sent, which go to Sent; false for the server's bytes, which go to
    // Received.
    bool client;
    std::string bytes;
};

// One dialogue: protocol picks the rules the trace applies, and shown lists every line the trace
// must emit, in order.
struct TraceCase {
    const char* name;
    mail::TraceProtocol protocol;
    // Pipelined passings hold several commands or replies. In the SMTP pipelining case the 354
    // go-ahead is the third reply, and what follows it counts as message text: 9 bytes for
    // "ready\r\n\r\n", and 0 for a bare ".\r\n".
    std::vector<Passing> dialogue;
    // Bodies are counted as received. In the first POP3 case "Subject: hi\r\n" (13), "\r\n" (2)
    // and "..ready\r\n" (9) give the 24 bytes, counting the stuffing dot and leaving out the final
    // "." line, which is shown on its own.
    std::vector<std::string> shown;
};

// C marks bytes from the client and S bytes from the server, which keeps the case table short.
Passing C(std::string bytes)
{
    return {true, std::move(bytes)};
}
Passing S(std::string bytes)
{
    return {false, std::move(bytes)};
}

// The password of every case is "ready", a word the servers also say: it
// must vanish where it is a secret and stay where it is the server's text.
const TraceCase kCases[] = {
    {"POP3 sign-in and a message",
     mail::TraceProtocol::Pop3,
     {S("+OK POP3 ready\r\n"), C("USER alice\r\n"), S("+OK\r\n"), C("PASS ready\r\n"), S("+OK logged in\r\n"),
      C("RETR 1\r\n"), S("+OK 24 octets\r\nSubject: hi\r\n\r\n..ready\r\n.\r\n"), C("RETR 9\r\n"),
      S("-ERR no such message\r\n"), C("LIST\r\n"), S("+OK\r\n1 24\r\n.\r\n"), C("QUIT\r\n")},
     {"S: +OK POP3 ready", "C: USER alice", "S: +OK", "C: PASS ****", "S: +OK logged in", "C: RETR 1",
      "S: +OK 24 octets", "S: [24 bytes of message text]", "S: .", "C: RETR 9", "S: -ERR no such message", "C: LIST",
      "S: +OK", "S: 1 24", "S: .", "C: QUIT"}},
    {"POP3 AUTH and APOP",
     mail::TraceProtocol::Pop3,
     {C("AUTH PLAIN\r\n"), S("+ \r\n"), C("AGFsaWNlAHJlYWR5\r\n"), S("-ERR ready\r\n"), C("AUTH PLAIN AGFsaWNl\r\n"),
      S("+OK\r\n"), C("APOP alice 0123abcd\r\n"), S("+OK\r\n"), C("TOP 1 0\r\n"), S("+OK\r\nX: ready\r\n.\r\n")},
     {"C: AUTH PLAIN", "S: + ", "C: ****", "S: -ERR ready", "C: AUTH PLAIN ****", "S: +OK", "C: APOP alice ****",
      "S: +OK", "C: TOP 1 0", "S: +OK", "S: [10 bytes of message text]", "S: ."}},
    {"POP3 pipelined commands and listings",
     mail::TraceProtocol::Pop3,
     {C("CAPA\r\n"), S("+OK\r\nPIPELINING\r\n.\r\n"), C("UIDL\r\n"), S("+OK\r\n1 +OK-like\r\n.\r\n"),
      C("TOP 1 0\r\nTOP 2 0\r\n"), S("+OK\r\nX: ready\r\n.\r\n+OK\r\nY: ready\r\n.\r\n"),
      C("RETR 1\r\nRETR 2\r\nDELE 2\r\n"), S("-ERR locked\r\n+OK\r\nready\r\n.\r\n+OK\r\n")},
     {"C: CAPA",
      "S: +OK",
      "S: PIPELINING",
      "S: .",
      "C: UIDL",
      "S: +OK",
      "S: 1 +OK-like",
      "S: .",
      "C: TOP 1 0",
      "C: TOP 2 0",
      "S: +OK",
      "S: [10 bytes of message text]",
      "S: .",
      "S: +OK",
      "S: [10 bytes of message text]",
      "S: .",
      "C: RETR 1",
      "C: RETR 2",
      "C: DELE 2",
      "S: -ERR locked",
      "S: +OK",
      "S: [7 bytes of message text]",
      "S: .",
      "S: +OK"}},
    {"IMAP LOGIN and a fetched literal",
     mail::TraceProtocol::Imap,
     {S("* OK IMAP ready\r\n"), C("a1 LOGIN alice ready\r\n"), S("a1 OK ready\r\n"), C("a2 FETCH 1 (BODY.PEEK[])\r\n"),
      S("* 1 FETCH (BODY[] {11}\r\nhello ready)\r\na2 OK done\r\n"), C("a3 LOGOUT\r\n")},
     {"S: * OK IMAP ready", "C: a1 LOGIN ****", "S: a1 OK ready", "C: a2 FETCH 1 (BODY.PEEK[])",
      "S: * 1 FETCH (BODY[] {11}", "S: [11 bytes of literal]", "S: )", "S: a2 OK done", "C: a3 LOGOUT"}},
    {"IMAP LOGIN with literals and AUTHENTICATE",
     mail::TraceProtocol::Imap,
     {C("a1 LOGIN {5}\r\n"), S("+ go\r\n"), C("alice ready\r\n"), S("* CAPABILITY IMAP4rev1\r\n"), S("a1 NO ready\r\n"),
      C("a2 AUTHENTICATE PLAIN\r\n"), S("+ \r\n"), C("AGFsaWNlAHJlYWR5\r\n"), S("a2 OK\r\n"), C("a3 NOOP\r\n"),
      C("a4 LOGIN  \r\n"), S("a4 BAD\r\n")},
     {"C: a1 LOGIN {5}", "S: + go", "C: [5 bytes of literal]", "C: ****", "S: * CAPABILITY IMAP4rev1", "S: a1 NO ready",
      "C: a2 AUTHENTICATE PLAIN", "S: + ", "C: ****", "S: a2 OK", "C: a3 NOOP", "C: a4 LOGIN ****", "S: a4 BAD"}},
    {"SMTP AUTH LOGIN and DATA",
     mail::TraceProtocol::Smtp,
     {S("220 ready\r\n"), C("EHLO host\r\n"), S("250-host\r\n250 AUTH PLAIN LOGIN\r\n"), C("AUTH LOGIN\r\n"),
      S("334 VXNlcm5hbWU6\r\n"), C("YWxpY2U=\r\n"), S("334 UGFzc3dvcmQ6\r\n"), C("cmVhZHk=\r\n"), S("235 ready\r\n"),
      C("MAIL FROM:<a@x.test>\r\n"), S("250 ok\r\n"), C("DATA\r\n"), S("354 go\r\n"),
      C("Subject: ready\r\n\r\nready\r\n.\r\n"), S("250 queued\r\n"), C("QUIT\r\n")},
     {"S: 220 ready", "C: EHLO host", "S: 250-host", "S: 250 AUTH PLAIN LOGIN", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6",
      "C: ****", "S: 334 UGFzc3dvcmQ6", "C: ****", "S: 235 ready", "C: MAIL FROM:<a@x.test>", "S: 250 ok", "C: DATA",
      "S: 354 go", "C: [25 bytes of message text]", "C: .", "S: 250 queued", "C: QUIT"}},
    {"SMTP AUTH PLAIN, a refused DATA, control bytes",
     mail::TraceProtocol::Smtp,
     {C("AUTH PLAIN AGFsaWNlAHJlYWR5\r\n"), S("535 no\r\n"), C("DATA\r\n"), S("554 \x1b[31mno\r\n"), C("RSET\r\n")},
     {"C: AUTH PLAIN ****", "S: 535 no", "C: DATA", "S: 554 ?[31mno", "C: RSET"}},
    {"SMTP pipelined envelopes, the go-ahead as the third reply",
     mail::TraceProtocol::Smtp,
     {C("MAIL FROM:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nDATA\r\n"), S("250 ok\r\n250 ok\r\n354 go\r\n"),
      C("ready\r\n\r\n.\r\n"), S("250 queued\r\n"), C("MAIL FROM:<a@x.test>\r\nRCPT TO:<c@x.test>\r\nDATA\r\n"),
      S("250 ok\r\n550 no\r\n354 go\r\n"), C(".\r\n"), S("554 no valid recipients\r\n"), C("RSET\r\n")},
     {"C: MAIL FROM:<a@x.test>", "C: RCPT TO:<b@x.test>", "C: DATA", "S: 250 ok", "S: 250 ok", "S: 354 go",
      "C: [9 bytes of message text]", "C: .", "S: 250 queued", "C: MAIL FROM:<a@x.test>", "C: RCPT TO:<c@x.test>",
      "C: DATA", "S: 250 ok", "S: 550 no", "S: 354 go", "C: [0 bytes of message text]", "C: .",
      "S: 554 no valid recipients", "C: RSET"}},
};

// Replays a case in pieces of chunk bytes and returns the lines the trace emitted. With chunk 7,
// "USER alice\r\n" arrives as "USER al" and "ice\r\n", so the trace must hold part of a line until
// its end arrives. With npos, substr yields each passing whole, and at += npos goes past the size,
// ending the loop after one piece.
std::vector<std::string> Traced(const TraceCase& c, std::size_t chunk)
{
    std::vector<std::string> lines;
    // The sink appends to lines by reference; trace lives only inside this function, so the
    // reference never outlives lines.
    mail::DialogueTrace trace(c.protocol, [&](const std::string& line) { lines.push_back(line); });
    for (const Passing& p : c.dialogue) {
        for (std::size_t at = 0; at < p.bytes.size(); at += chunk) {
            const std::string_view part = std::string_view(p.bytes).substr(at, chunk);
            if (p.client)
                trace.Sent(part);
            else
                trace.Received(part);
        }
    }
    return lines;
}

// Piece sizes 1, 2 and 3 split CRLF pairs, dot lines and literal counts such as {11} across calls,
// while 7 falls at varied places.
TEST(DialogueTrace, SecretsAndMessageTextAreLeftOutInEveryChunking)
{
    for (const TraceCase& c : kCases) {
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::string::npos}) {
            // Names the case and the chunk size on any failure.
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            EXPECT_THAT(Traced(c, chunk), ElementsAreArray(c.shown));
        }
    }
}

// The decorator between a real client and its connection: the client works
// as before and the tap sees the dialogue and what happened to the connection.
TEST(TracingStream, ShowsTheDialogueOfARealClientAndHandsEverythingOn)
{
    auto scripted = std::make_unique<testsupport::ScriptedStream>();
    testsupport::ScriptedStream& server = *scripted;
    server.Server("+OK POP3 ready\r\n", 3)
        .Client("USER alice\r\n")
        .Server("+OK\r\n")
        .Client("PASS ready\r\n")
        .Server("+OK logged in\r\n", 2);
    std::vector<std::string> lines;
    // From here on the tap is owned by the TracingStream; lines collects what it emits.
    auto tap = std::make_unique<mail::DialogueTrace>(mail::TraceProtocol::Pop3,
                                                     [&](const std::string& line) { lines.push_back(line); });
    // The client gets only the decorator and never reaches the scripted stream directly.
    TLumoPOP pop(std::make_unique<platform::TracingStream>(std::move(scripted), std::move(tap)));
    pop.Host = "pop.example.test";
    pop.UserId = "alice";
    pop.UserPasswd = "ready";
    bool connectEvent = false;
    // Set before Connect so the connect event can be seen at all.
    pop.OnConnect = [&](void*) { connectEvent = true; };

    pop.Connect();
    ASSERT_FALSE(pop.Failed());
    EXPECT_TRUE(pop.Login());
    EXPECT_TRUE(connectEvent) << "the client's events reach it through the decorator";
    // Host and port reach the inner stream through the decorator; the test sets no port, so 110 is
    // a default rather than a value set here.
    EXPECT_EQ(server.Host(), "pop.example.test");
    EXPECT_EQ(server.Port(), 110);
    EXPECT_TRUE(server.Mismatches().empty());
    // The tap sees the connection steps as "--" lines before the dialogue, and masks the password
    // as in the table.
    EXPECT_THAT(lines, ElementsAreArray({"-- connecting to pop.example.test:110", "-- connected", "S: +OK POP3 ready",
                                         "C: USER alice", "S: +OK", "C: PASS ****", "S: +OK logged in"}));
    // No emitted line may contain the plain PASS command, wherever it might appear.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("PASS ready"))));
}

}  // namespace
