/*
 * Checks the SMTP client against a scripted stream that expects exact client bytes and answers
 * with set server replies. Each fixture builds the client on that stream and collects error events
 * and progress percentages from its callbacks. The tests follow the order the client needs:
 * connect, which reads the greeting, sends EHLO or HELO and signs in, then any number of sends,
 * then disconnect. They cover multi-line replies read in pieces, LOGIN sign-in, recipients and CC,
 * refusals and RSET, cancel, timeouts, SIZE and 8BITMIME parameters, pipelining and how the text
 * is split into writes.
 */
#include "mail/LumoMIME.h"
#include "mail/LumoSMTP.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ScriptedStream;

// One call of the client's error callback: the object that raised it, a numeric code that is the
// SMTP reply code or an errno value, and the text.
struct ErrorEvent {
    void* sender;
    std::int32_t code;
    std::string text;
};

class SmtpDialogue : public ::testing::Test {
protected:
    // The fixture keeps a raw pointer to the script, while the client owns the stream; the pointer
    // stays valid as long as the client lives.
    SmtpDialogue()
    {
        auto stream = std::make_unique<ScriptedStream>();
        server = stream.get();
        smtp = std::make_unique<TLumoSMTP>(std::move(stream));
        smtp->Host = "127.0.0.1";
        smtp->OnError = [this](void* sender, std::int32_t code, const std::string& text) {
            errors.push_back({sender, code, text});
        };
        smtp->OnSendProgress = [this](void*, std::uint16_t percent) { progress.push_back(percent); };
    }

    // The client greets with the local host name, so the expected EHLO line is built the same way.
    static std::string Ehlo() { return "EHLO " + GreetingName() + "\r\n"; }
    static std::string GreetingName() { return platform::LocalHostName(); }

    // Greeting and a one-line EHLO reply with no extensions, so later commands go one at a time
    // and without SIZE or BODY.
    void ScriptPlainConnect()
    {
        server->Server("220 mail.example.test ESMTP\r\n").Client(Ehlo()).Server("250 mail.example.test\r\n");
    }

    // A message whose text is already assembled, so the dialogue shows it line by line.
    static TLumoMsg Message(const std::string& sendTo, const std::string& cc = {})
    {
        TLumoMsg message;
        message.From = "Sender Name <sender@example.test>";
        message.SendTo = sendTo;
        message.CC = cc;
        // The text is given as ready lines with "..stuffed line" already dot-stuffed, so the
        // client is expected to send these lines exactly as they are.
        message.RawMail = {"Subject: test", "", "..stuffed line", "last line"};
        return message;
    }

    // The lines of Message joined by CRLF, then the end of the text: an empty line and the lone
    // dot.
    static std::string Data() { return "Subject: test\r\n\r\n..stuffed line\r\nlast line\r\n\r\n.\r\n"; }

    // The script must see no unexpected client bytes and must have used up every step.
    void ExpectScriptDone()
    {
        EXPECT_THAT(server->Mismatches(), IsEmpty());
        EXPECT_TRUE(server->Finished());
    }

    ScriptedStream* server = nullptr;
    std::unique_ptr<TLumoSMTP> smtp;
    std::vector<ErrorEvent> errors;
    std::vector<std::uint16_t> progress;
};

class SmtpChunking : public SmtpDialogue, public ::testing::WithParamInterface<std::size_t> {};

// Greeting and EHLO reply span several lines and arrive under each chunking, so reply parsing must
// not depend on how the bytes arrive. The server accepts after the user name alone, so the
// password is never asked for and never written.
TEST_P(SmtpChunking, MultiLineEhloAndLoginAcceptedAfterTheUserName)
{
    const std::size_t chunk = GetParam();
    smtp->NeedAuth = true;
    smtp->UserName = "alice";
    smtp->Password = "never sent";
    server->Server("220-mail.example.test ESMTP\r\n220 second greeting line\r\n", chunk)
        .Client("EHLO " + GreetingName() + "\r\n")
        .Server("250-mail.example.test\r\n250-PIPELINING\r\n", chunk)
        .Server("250-SIZE 10240000\r\n250-AUTH PLAIN LOGIN\r\n", chunk)
        .Server("250 8BITMIME\r\n", chunk)
        .Client("AUTH LOGIN\r\n")
        .Server("334 VXNlcm5hbWU6\r\n", chunk)
        .Client(mail::Base64Encode("alice") + "\r\n")
        .Server("235 2.7.0 Authentication successful\r\n", chunk);
    smtp->Connect();
    EXPECT_FALSE(smtp->Failed());
    EXPECT_TRUE(smtp->Connected());
    EXPECT_EQ(smtp->LastReplyCode(), "235");
    // LastReplyText is the reply without its code and the following space.
    EXPECT_EQ(smtp->LastReplyText(), "2.7.0 Authentication successful");
    ExpectScriptDone();
}

// Runs the same dialogue with chunk values 0, 1 and 5.
INSTANTIATE_TEST_SUITE_P(Reads, SmtpChunking, ::testing::Values(0, 1, 5),
                         [](const auto& param) { return "Chunk" + std::to_string(param.param); });

// The 535 after the password ends the connection and raises one error whose sender is the client
// itself and whose code and text come from the reply.
TEST_F(SmtpDialogue, LoginSendsThePasswordAfterTheUserName)
{
    smtp->NeedAuth = true;
    smtp->UserName = "bob";
    smtp->Password = "pass word";
    server->Server("220 ready\r\n")
        .Client("EHLO " + GreetingName() + "\r\n")
        .Server("250 ok\r\n")
        .Client("AUTH LOGIN\r\n")
        .Server("334 VXNlcm5hbWU6\r\n")
        .Client(mail::Base64Encode("bob") + "\r\n")
        .Server("334 UGFzc3dvcmQ6\r\n")
        .Client(mail::Base64Encode("pass word") + "\r\n")
        .Server("535 5.7.8 Error: authentication failed\r\n");
    smtp->Connect();
    EXPECT_TRUE(smtp->Failed());
    EXPECT_FALSE(smtp->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].sender, smtp.get());
    EXPECT_EQ(errors[0].code, 535);
    EXPECT_EQ(errors[0].text, "5.7.8 Error: authentication failed");
    ExpectScriptDone();
}

// The password's Base64 form is 80 characters, longer than a 76-character MIME line, and must go
// out unbroken on one line.
TEST_F(SmtpDialogue, ALongPasswordGoesOutOnOneLine)
{
    smtp->NeedAuth = true;
    smtp->UserName = "bob";
    smtp->Password = "a-long-pass-phrase-that-fills-more-than-one-base64-line-0123";
    server->Server("220 ready\r\n")
        .Client("EHLO " + GreetingName() + "\r\n")
        .Server("250 ok\r\n")
        .Client("AUTH LOGIN\r\n")
        .Server("334 VXNlcm5hbWU6\r\n")
        .Client("Ym9i\r\n")
        .Server("334 UGFzc3dvcmQ6\r\n")
        .Client("YS1sb25nLXBhc3MtcGhyYXNlLXRoYXQtZmlsbHMtbW9yZS10aGFuLW9uZS1iYXNlNjQtbGluZS0wMTIz\r\n")
        .Server("235 2.7.0 Authentication successful\r\n");
    smtp->Connect();
    EXPECT_FALSE(smtp->Failed());
    ExpectScriptDone();
}

// A 554 greeting is reported with its code. A greeting without a numeric code, such as a POP3
// banner, is reported with code 0. Both leave the client failed and unconnected.
TEST_F(SmtpDialogue, GreetingRefusals)
{
    struct Case {
        const char* greeting;
        std::int32_t code;
    };
    const Case cases[] = {{"554 no service\r\n", 554}, {"+OK POP3 server ready\r\n", 0}};
    // Each case needs its own client and script, since a refused greeting ends the connection.
    for (const Case& c : cases) {
        auto stream = std::make_unique<ScriptedStream>();
        stream->Server(c.greeting);
        TLumoSMTP client(std::move(stream));
        std::vector<std::int32_t> codes;
        client.OnError = [&](void*, std::int32_t code, const std::string&) { codes.push_back(code); };
        client.Connect();
        EXPECT_TRUE(client.Failed()) << c.greeting;
        EXPECT_FALSE(client.Connected());
        EXPECT_THAT(codes, ElementsAre(c.code));
    }
}

// Recipients in SendTo share one transaction. The CC address gets a second MAIL FROM, RCPT and
// DATA. The sender address is taken from the angle brackets of From.
TEST_F(SmtpDialogue, TwoRecipientsShareOneTransactionAndCcGetsItsOwn)
{
    ScriptPlainConnect();
    const std::string mailFrom = "MAIL FROM:<sender@example.test>\r\n";
    server->Client(mailFrom)
        .Server("250 ok\r\n")
        .Client("RCPT TO:<alice@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("RCPT TO:<bob@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n")
        .Client(Data())
        .Server("250 queued\r\n")
        .Client(mailFrom)
        .Server("250 ok\r\n")
        .Client("RCPT TO:<carol@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n")
        .Client(Data())
        .Server("250 queued\r\n")
        .Client("QUIT\r\n")
        .Server("221 bye\r\n");
    smtp->Connect();
    // The quoted display name with a comma does not split the address list, the address comes out
    // lower-cased in RCPT, and the trailing comma adds no recipient.
    TLumoMsg message = Message("\"Alice, A.\" <Alice@Example.test>, bob@example.test,", "carol@example.test");
    int before = 0, after = 0;
    smtp->OnBeforeSend = [&](void*) { ++before; };
    smtp->OnAfterSend = [&](void*) { ++after; };
    // The before and after callbacks fire once per SendTheMessage even though two transactions
    // run.
    EXPECT_TRUE(smtp->SendTheMessage(message));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    // Sending fills in a Date when the message has none.
    EXPECT_FALSE(message.Date.empty());
    EXPECT_EQ(progress.back(), 100);
    // Disconnect sends the scripted QUIT.
    smtp->Disconnect();
    EXPECT_FALSE(smtp->Connected());
    EXPECT_THAT(errors, IsEmpty());
    ExpectScriptDone();
}

// SendTheMessage still returns true here: the failure shows through Failed and the error callback,
// not the return value.
TEST_F(SmtpDialogue, ARefusedMessageIsResetAndTheSessionGoesOn)
{
    // A refusal at MAIL (530) or at RCPT (550): the error path
    // is taken, RSET clears the transaction and the connection stays; a
    // refused RSET ends it.
    struct Case {
        const char* name;
        std::function<void(ScriptedStream&)> refusal;
        std::int32_t code;
        bool resetAccepted;
    };
    const std::string rcpt = "RCPT TO:<nobody@example.test>\r\n";
    // The first two rows differ in where the refusal comes. The third repeats the first but has
    // RSET answered with 421, which is then the last error reported and closes the connection.
    for (const Case& c :
         {Case{"mail",
               [](ScriptedStream& s) {
                   s.Client("MAIL FROM:<sender@example.test>\r\n").Server("530 5.7.0 Authentication required\r\n");
               },
               530, true},
          Case{"rcpt",
               [&](ScriptedStream& s) {
                   s.Client("MAIL FROM:<sender@example.test>\r\n")
                       .Server("250 ok\r\n")
                       .Client(rcpt)
                       .Server("550 5.1.1 Recipient address rejected\r\n");
               },
               550, true},
          Case{"rset refused",
               [](ScriptedStream& s) {
                   s.Client("MAIL FROM:<sender@example.test>\r\n").Server("530 5.7.0 Authentication required\r\n");
               },
               421, false}}) {
        SCOPED_TRACE(c.name);
        // Each row rebuilds client, script and error list so that nothing carries over from the
        // previous row.
        auto stream = std::make_unique<ScriptedStream>();
        server = stream.get();
        smtp = std::make_unique<TLumoSMTP>(std::move(stream));
        smtp->Host = "127.0.0.1";
        errors.clear();
        smtp->OnError = [this](void* sender, std::int32_t code, const std::string& text) {
            errors.push_back({sender, code, text});
        };
        ScriptPlainConnect();
        c.refusal(*server);
        server->Client("RSET\r\n").Server(c.resetAccepted ? "250 ok\r\n" : "421 closing\r\n");
        smtp->Connect();
        TLumoMsg message = Message("nobody@example.test");
        EXPECT_TRUE(smtp->SendTheMessage(message));
        EXPECT_TRUE(smtp->Failed());
        EXPECT_EQ(smtp->Connected(), c.resetAccepted);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back().code, c.code);
        ExpectScriptDone();
    }
}

// Cancelling from the first progress report stops the text partway. The client closes at once, and
// the terminating dot never goes out, so the server cannot take a partial message as complete.
TEST_F(SmtpDialogue, CancelDuringDataLeavesOutTheTerminator)
{
    ScriptPlainConnect();
    server->Client("MAIL FROM:<sender@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("RCPT TO:<alice@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n");
    smtp->Connect();
    // Cancelled after the first line of the text.
    smtp->OnSendProgress = [this](void*, std::uint16_t) { smtp->Cancel(); };
    TLumoMsg message = Message("alice@example.test", "carol@example.test");
    // A cancelled send returns false, unlike a refused one.
    EXPECT_FALSE(smtp->SendTheMessage(message));
    EXPECT_FALSE(smtp->Connected());
    EXPECT_EQ(server->Written().find("\r\n.\r\n"), std::string::npos);
    smtp->Disconnect();  // no QUIT after a cancel
    // Once disconnected, a further send throws instead of returning.
    EXPECT_THROW(smtp->SendTheMessage(message), platform::Error);
    ExpectScriptDone();
}

// Cancel before any send sends no MAIL and closes without QUIT, so the QUIT step is left unused
// and only mismatches are checked, not Finished.
TEST_F(SmtpDialogue, CancelledBeforeSendingSendsNothing)
{
    ScriptPlainConnect();
    server->Client("QUIT\r\n");  // never reached: a cancelled client closes without QUIT
    smtp->Connect();
    smtp->Cancel();
    TLumoMsg message = Message("alice@example.test");
    EXPECT_FALSE(smtp->SendTheMessage(message));
    smtp->Disconnect();
    EXPECT_FALSE(smtp->Connected());
    EXPECT_THAT(server->Mismatches(), IsEmpty());
    // Nothing beyond the EHLO line was written.
    EXPECT_EQ(server->Written(), Ehlo());
}

// A message with no From or with an empty SendTo throws before any command is written, with a
// fixed message for each field.
TEST_F(SmtpDialogue, MessagesWithoutSenderOrRecipientAreRefused)
{
    ScriptPlainConnect();
    smtp->Connect();
    TLumoMsg noFrom = Message("alice@example.test");
    noFrom.From.clear();
    TLumoMsg noTo = Message("");
    for (auto [message, text] :
         {std::pair{&noFrom, "\"From\" field not specified."}, std::pair{&noTo, "\"SendTo\" field not specified."}}) {
        try {
            smtp->SendTheMessage(*message);
            ADD_FAILURE() << "must raise " << text;
        } catch (const platform::Error& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
}

// With no reply to MAIL FROM the read times out. The send throws a SocketError, the client ends up
// failed and unconnected, and the one error event comes from the socket object, not the client,
// with ETIMEDOUT as its code.
TEST_F(SmtpDialogue, SilentServerFailsTheSendThroughTheErrorPath)
{
    ScriptPlainConnect();
    server->Client("MAIL FROM:<sender@example.test>\r\n").Silence();
    smtp->Connect();
    TLumoMsg message = Message("alice@example.test");
    EXPECT_THROW(smtp->SendTheMessage(message), platform::SocketError);
    EXPECT_TRUE(smtp->Failed());
    EXPECT_FALSE(smtp->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].sender, &smtp->Socket());
    EXPECT_EQ(errors[0].code, ETIMEDOUT);
}

// With 20 lines and a step of 25 percent, progress is reported after every five lines: 25, 50, 75,
// 100. A final 100 follows once the send finishes.
TEST_F(SmtpDialogue, ProgressFollowsTheLines)
{
    ScriptPlainConnect();
    TLumoMsg message = Message("alice@example.test");
    message.RawMail.assign(20, "line");
    std::string data;
    for (int i = 0; i < 20; ++i)
        data += "line\r\n";
    server->Client("MAIL FROM:<sender@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("RCPT TO:<alice@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n")
        .Client(data + "\r\n.\r\n")
        .Server("250 queued\r\n");
    smtp->Connect();
    smtp->SendProgressStep = 25;
    EXPECT_TRUE(smtp->SendTheMessage(message));
    EXPECT_THAT(progress, ElementsAre(25, 50, 75, 100, 100));
    ExpectScriptDone();
}

// A 502 to EHLO makes the client retry with HELO. It then knows no extensions, so MAIL FROM
// carries no parameters.
TEST_F(SmtpDialogue, HeloOnlyWhenEhloIsRefused)
{
    server->Server("220 old server\r\n")
        .Client(Ehlo())
        .Server("502 5.5.2 command not recognized\r\n")
        .Client("HELO " + GreetingName() + "\r\n")
        .Server("250 old server\r\n")
        .Client("MAIL FROM:<sender@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("RCPT TO:<alice@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n")
        .Client(Data())
        .Server("250 queued\r\n");
    smtp->Connect();
    EXPECT_FALSE(smtp->Failed());
    EXPECT_THAT(smtp->Capabilities(), IsEmpty());
    TLumoMsg message = Message("alice@example.test");
    EXPECT_TRUE(smtp->SendTheMessage(message));
    EXPECT_FALSE(smtp->Failed());
    ExpectScriptDone();
}

// With sign-in required, a refused EHLO is final: there is no HELO fallback, since AUTH is an EHLO
// extension, and the 502 is reported.
TEST_F(SmtpDialogue, SigningInNeedsEhlo)
{
    smtp->NeedAuth = true;
    server->Server("220 old server\r\n").Client(Ehlo()).Server("502 5.5.2 command not recognized\r\n");
    smtp->Connect();
    EXPECT_TRUE(smtp->Failed());
    EXPECT_FALSE(smtp->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 502);
    ExpectScriptDone();
}

// MAIL FROM with the size of the text and, for 8-bit text, its body type,
// as far as the server offers them.
TEST_F(SmtpDialogue, MailFromDeclaresSizeAndEightBitBody)
{
    const std::string eightBitData = "Subject: test\r\n\r\n\xC3\xA1rv\xC3\xADz\r\n\r\n.\r\n";
    const struct {
        const char* name;
        std::string ehlo;
        bool eightBit;
        std::string parameters;
    } cases[] = {
        {"Both", "250-mail\r\n250-SIZE 102400\r\n250 8BITMIME\r\n", true, " SIZE=26 BODY=8BITMIME"},
        {"SevenBitText", "250-mail\r\n250-SIZE\r\n250 8BITMIME\r\n", false, " SIZE=44"},
        {"NoExtensions", "250 mail\r\n", true, ""},
        {"SizeWithoutLimit", "250-mail\r\n250 size 0\r\n", true, " SIZE=26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own client, because the EHLO reply fixes the extensions for the whole
        // connection.
        auto stream = std::make_unique<ScriptedStream>();
        ScriptedStream& scripted = *stream;
        TLumoSMTP client(std::move(stream));
        scripted.Server("220 ready\r\n")
            .Client(Ehlo())
            .Server(c.ehlo)
            .Client("MAIL FROM:<sender@example.test>" + c.parameters + "\r\n")
            .Server("250 ok\r\n")
            .Client("RCPT TO:<alice@example.test>\r\n")
            .Server("250 ok\r\n")
            .Client("DATA\r\n")
            .Server("354 go ahead\r\n")
            .Client(c.eightBit ? eightBitData : Data())
            .Server("250 queued\r\n");
        client.Connect();
        TLumoMsg message = Message("alice@example.test");
        if (c.eightBit)
            message.RawMail = {"Subject: test", "", "\xC3\xA1rv\xC3\xADz"};
        EXPECT_TRUE(client.SendTheMessage(message));
        EXPECT_FALSE(client.Failed());
        EXPECT_THAT(scripted.Mismatches(), IsEmpty());
        EXPECT_TRUE(scripted.Finished());
    }
}

// A text over the announced limit is not offered to the server. The client reports code 552 and a
// text naming the host and default port, and the connection stays for the next message, whose 22
// bytes fit under 40.
TEST_F(SmtpDialogue, MessageAboveTheAnnouncedSizeIsNotSent)
{
    // The text is 44 bytes with its line ends; the server takes 40 at most.
    server->Server("220 ready\r\n")
        .Client(Ehlo())
        .Server("250-mail\r\n250 SIZE 40\r\n")
        .Client("MAIL FROM:<sender@example.test> SIZE=22\r\n")
        .Server("250 ok\r\n")
        .Client("RCPT TO:<alice@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n")
        .Client("Subject: small\r\n\r\nok\r\n\r\n.\r\n")
        .Server("250 queued\r\n");
    smtp->Connect();
    TLumoMsg large = Message("alice@example.test");
    EXPECT_TRUE(smtp->SendTheMessage(large));
    EXPECT_TRUE(smtp->Failed());
    EXPECT_TRUE(smtp->Connected());
    EXPECT_EQ(smtp->LastReplyText(),
              "The message of 44 bytes is larger than the limit of 40 bytes that 127.0.0.1:25 announced (SIZE)");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 552);

    // The connection stays for the next message, which fits.
    TLumoMsg small = Message("alice@example.test");
    small.RawMail = {"Subject: small", "", "ok"};
    EXPECT_TRUE(smtp->SendTheMessage(small));
    EXPECT_FALSE(smtp->Failed());
    ExpectScriptDone();
}

// With PIPELINING the envelope goes out as one group (DATA included for a
// single recipient) and every reply is still checked in order; the first
// refusal is what the message fails by, and only a failed transaction is
// reset. Each row runs with the replies in every chunking.
struct PipelinedCase {
    // Row for the pipelining test: the recipients, the expected client writes paired with the
    // server's replies, and the code the message should fail with.
    const char* name;
    std::vector<std::string> recipients;
    std::vector<std::pair<std::string, std::string>> exchange;  // client bytes, server reply
    std::int32_t errorCode;                                     // 0: sent
};

class SmtpPipelining : public SmtpDialogue,
                       public ::testing::WithParamInterface<std::tuple<PipelinedCase, std::size_t>> {};

// After one pipelined message, succeeded or failed, a second one must go through on the same
// connection, which shows that any failed transaction was reset and that no reply was left unread.
TEST_P(SmtpPipelining, EveryReplyIsCheckedInTurn)
{
    const auto& [c, chunk] = GetParam();
    server->Server("220 ready\r\n", chunk)
        .Client(Ehlo())
        .Server("250-mail.example.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n", chunk);
    // Each row's pairs go into the script in order after the connect steps.
    for (const auto& [client, reply] : c.exchange)
        server->Client(client).Server(reply, chunk);
    // The connection stays for the next message in every case.
    const std::string next = "MAIL FROM:<sender@example.test>\r\nRCPT TO:<alice@example.test>\r\nDATA\r\n";
    server->Client(next).Server("250 ok\r\n250 ok\r\n354 go ahead\r\n", chunk).Client(Data()).Server("250 queued\r\n");
    smtp->Connect();
    ASSERT_FALSE(smtp->Failed());

    TLumoMsg message = Message(c.recipients.front());
    for (std::size_t n = 1; n < c.recipients.size(); ++n)
        message.SendTo += ", " + c.recipients[n];
    EXPECT_TRUE(smtp->SendTheMessage(message));
    EXPECT_EQ(smtp->Failed(), c.errorCode != 0);
    if (c.errorCode == 0) {
        EXPECT_THAT(errors, IsEmpty());
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, c.errorCode);
        EXPECT_EQ(smtp->LastReplyCode(), std::to_string(c.errorCode)) << "the first refusal is reported";
    }
    EXPECT_TRUE(smtp->Connected());

    TLumoMsg second = Message("alice@example.test");
    EXPECT_TRUE(smtp->SendTheMessage(second));
    EXPECT_FALSE(smtp->Failed());
    ExpectScriptDone();
    // The group leaves in one write, and so do the end of the text and the dot.
    EXPECT_THAT(server->Writes(), ::testing::Contains(next));
    // The end of the text and the dot must go out in the last write together.
    EXPECT_EQ(server->Writes().back(), Data());
}

// Data() again, as a constant that can be used where the table of rows is built.
const std::string kData = "Subject: test\r\n\r\n..stuffed line\r\nlast line\r\n\r\n.\r\n";
// With one recipient, DATA travels in the same write as MAIL and RCPT.
const std::string kGroup = "MAIL FROM:<sender@example.test>\r\nRCPT TO:<alice@example.test>\r\nDATA\r\n";
// With two recipients the group stops after the last RCPT, and DATA waits until every RCPT reply
// has been read.
const std::string kTwoGroup =
    "MAIL FROM:<sender@example.test>\r\nRCPT TO:<alice@example.test>\r\nRCPT TO:<bob@example.test>\r\n";

// Covers acceptance, and refusal at each step: the sender, a recipient, DATA and the text. In
// RefusedRecipientYetDataAccepted the server takes DATA despite no valid recipient, so the client
// sends only the dot and then resets; the 550 recipient refusal is still the one reported. One
// refused recipient out of two means nothing is sent. Only failed rows end with RSET.
INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpPipelining,
    ::testing::Combine(
        ::testing::Values(
            PipelinedCase{"Accepted",
                          {"alice@example.test"},
                          {{kGroup, "250 ok\r\n250 ok\r\n354 go ahead\r\n"}, {kData, "250 queued\r\n"}},
                          0},
            PipelinedCase{"RefusedRecipient",
                          {"alice@example.test"},
                          {{kGroup, "250 ok\r\n550 5.1.1 no such user\r\n554 5.5.1 no valid recipients\r\n"},
                           {"RSET\r\n", "250 ok\r\n"}},
                          550},
            PipelinedCase{"RefusedRecipientYetDataAccepted",
                          {"alice@example.test"},
                          {{kGroup, "250 ok\r\n550 5.1.1 no such user\r\n354 go ahead\r\n"},
                           {".\r\n", "554 5.5.1 no valid recipients\r\n"},
                           {"RSET\r\n", "250 ok\r\n"}},
                          550},
            PipelinedCase{"RefusedSender",
                          {"alice@example.test"},
                          {{kGroup, "530 5.7.0 sign in first\r\n503 5.5.1 need MAIL\r\n503 5.5.1 need RCPT\r\n"},
                           {"RSET\r\n", "250 ok\r\n"}},
                          530},
            PipelinedCase{"RefusedData",
                          {"alice@example.test"},
                          {{kGroup, "250 ok\r\n250 ok\r\n451 4.3.0 try later\r\n"}, {"RSET\r\n", "250 ok\r\n"}},
                          451},
            PipelinedCase{"RefusedText",
                          {"alice@example.test"},
                          {{kGroup, "250 ok\r\n250 ok\r\n354 go ahead\r\n"},
                           {kData, "554 5.7.1 spam\r\n"},
                           {"RSET\r\n", "250 ok\r\n"}},
                          554},
            PipelinedCase{"TwoRecipientsDataAfterTheReplies",
                          {"alice@example.test", "bob@example.test"},
                          {{kTwoGroup, "250 ok\r\n250 ok\r\n250 ok\r\n"},
                           {"DATA\r\n", "354 go ahead\r\n"},
                           {kData, "250 queued\r\n"}},
                          0},
            PipelinedCase{"OneOfTwoRecipientsRefusedNothingDelivered",
                          {"alice@example.test", "bob@example.test"},
                          {{kTwoGroup, "250 ok\r\n250 ok\r\n550 5.1.1 no such user\r\n"}, {"RSET\r\n", "250 ok\r\n"}},
                          550}),
        ::testing::Values(0, 1, 5)),
    [](const auto& param) {
        // Test names join the row name with the chunking, for example RefusedDataChunk5.
        return std::string(std::get<0>(param.param).name) + "Chunk" + std::to_string(std::get<1>(param.param));
    });

// Without PIPELINING in the EHLO reply, RCPT is sent only after the 250 to MAIL. A refused
// recipient goes straight to RSET with no DATA.
TEST_F(SmtpDialogue, WithoutPipeliningEachCommandWaitsForItsReply)
{
    // The script holds each command until the reply before it was read.
    ScriptPlainConnect();
    server->Client("MAIL FROM:<sender@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("RCPT TO:<alice@example.test>\r\n")
        .Server("550 5.1.1 no such user\r\n")
        .Client("RSET\r\n")
        .Server("250 ok\r\n");
    smtp->Connect();
    TLumoMsg message = Message("alice@example.test");
    EXPECT_TRUE(smtp->SendTheMessage(message));
    EXPECT_TRUE(smtp->Failed());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 550);
    ExpectScriptDone();
}

// 2800 lines of 76 bytes each, 74 characters plus CRLF, make about 208 KiB. Every write after DATA
// except the last must be at least kWriteBlock bytes.
TEST_F(SmtpDialogue, LargeTextLeavesInLargeWritesEndingWithTheDot)
{
    // About 200 KiB of text: no write but the last is below the block size,
    // and the last holds the end of the text with the terminating dot.
    ScriptPlainConnect();
    TLumoMsg message = Message("alice@example.test");
    message.RawMail.assign(2800, std::string(74, 'x'));
    message.RawMail.back() = "the last line";
    std::string data;
    for (const std::string& line : message.RawMail)
        data += line + "\r\n";
    data += "\r\n.\r\n";
    server->Client("MAIL FROM:<sender@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("RCPT TO:<alice@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n")
        .Client(data)
        .Server("250 queued\r\n");
    smtp->Connect();
    EXPECT_TRUE(smtp->SendTheMessage(message));
    ExpectScriptDone();

    const std::vector<std::string>& writes = server->Writes();
    // The text's writes are the ones after the DATA command; the assertion guards against DATA
    // being the last write.
    const auto first = std::find(writes.begin(), writes.end(), "DATA\r\n") + 1;
    ASSERT_LT(first, writes.end());
    for (auto write = first; write + 1 < writes.end(); ++write)
        EXPECT_GE(write->size(), TLumoSMTP::kWriteBlock);
    // The bound of four writes holds for blocks of 64 KiB, the size given in the message.
    EXPECT_LE(writes.end() - first, 4) << "200 KiB in blocks of 64 KiB";
    // The last line, the empty line and the dot leave together in the final write.
    EXPECT_THAT(writes.back(), ::testing::EndsWith("the last line\r\n\r\n.\r\n"));
}

}  // namespace
