#include "mail/LumoMIME.h"
#include "mail/LumoSMTP.h"
#include "platform/PlatformError.h"
#include "platform/Socket.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ScriptedStream;

struct ErrorEvent {
    void* sender;
    std::int32_t code;
    std::string text;
};

class SmtpDialogue : public ::testing::Test {
protected:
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

    static std::string Ehlo() { return "EHLO " + GreetingName() + "\r\n"; }
    static std::string GreetingName() { return platform::LocalHostName(); }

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
        message.RawMail = {"Subject: test", "", "..stuffed line", "last line"};
        return message;
    }

    static std::string Data() { return "Subject: test\r\n\r\n..stuffed line\r\nlast line\r\n\r\n.\r\n"; }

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
    EXPECT_EQ(smtp->LastReplyText(), "2.7.0 Authentication successful");
    ExpectScriptDone();
}

INSTANTIATE_TEST_SUITE_P(Reads, SmtpChunking, ::testing::Values(0, 1, 5),
                         [](const auto& param) { return "Chunk" + std::to_string(param.param); });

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

TEST_F(SmtpDialogue, GreetingRefusals)
{
    struct Case {
        const char* greeting;
        std::int32_t code;
    };
    const Case cases[] = {{"554 no service\r\n", 554}, {"+OK POP3 server ready\r\n", 0}};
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
        .Client("RSET\r\n")
        .Server("250 ok\r\n")
        .Client(mailFrom)
        .Server("250 ok\r\n")
        .Client("RCPT TO:<carol@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n")
        .Client(Data())
        .Server("250 queued\r\n")
        .Client("RSET\r\n")
        .Server("250 ok\r\n")
        .Client("QUIT\r\n")
        .Server("221 bye\r\n");
    smtp->Connect();
    TLumoMsg message = Message("\"Alice, A.\" <Alice@Example.test>, bob@example.test,", "carol@example.test");
    int before = 0, after = 0;
    smtp->OnBeforeSend = [&](void*) { ++before; };
    smtp->OnAfterSend = [&](void*) { ++after; };
    EXPECT_TRUE(smtp->SendTheMessage(message));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(message.Date.empty());
    EXPECT_EQ(progress.back(), 100);
    smtp->Disconnect();
    EXPECT_FALSE(smtp->Connected());
    EXPECT_THAT(errors, IsEmpty());
    ExpectScriptDone();
}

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

TEST_F(SmtpDialogue, CancelDuringDataLeavesOutTheTerminator)
{
    ScriptPlainConnect();
    server->Client("MAIL FROM:<sender@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("RCPT TO:<alice@example.test>\r\n")
        .Server("250 ok\r\n")
        .Client("DATA\r\n")
        .Server("354 go ahead\r\n")
        .Client("Subject: test\r\n")
        .Do([this] { smtp->Cancel(); });
    smtp->Connect();
    TLumoMsg message = Message("alice@example.test", "carol@example.test");
    EXPECT_FALSE(smtp->SendTheMessage(message));
    EXPECT_FALSE(smtp->Connected());
    EXPECT_EQ(server->Written().find("\r\n.\r\n"), std::string::npos);
    smtp->Disconnect();  // no QUIT after a cancel
    EXPECT_THROW(smtp->SendTheMessage(message), platform::Error);
    ExpectScriptDone();
}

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
    EXPECT_EQ(server->Written(), Ehlo());
}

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
        .Server("250 queued\r\n")
        .Client("RSET\r\n")
        .Server("250 ok\r\n");
    smtp->Connect();
    smtp->SendProgressStep = 25;
    EXPECT_TRUE(smtp->SendTheMessage(message));
    EXPECT_THAT(progress, ElementsAre(25, 50, 75, 100, 100));
    ExpectScriptDone();
}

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
        .Server("250 queued\r\n")
        .Client("RSET\r\n")
        .Server("250 ok\r\n");
    smtp->Connect();
    EXPECT_FALSE(smtp->Failed());
    EXPECT_THAT(smtp->Capabilities(), IsEmpty());
    TLumoMsg message = Message("alice@example.test");
    EXPECT_TRUE(smtp->SendTheMessage(message));
    EXPECT_FALSE(smtp->Failed());
    ExpectScriptDone();
}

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
            .Server("250 queued\r\n")
            .Client("RSET\r\n")
            .Server("250 ok\r\n");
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
        .Server("250 queued\r\n")
        .Client("RSET\r\n")
        .Server("250 ok\r\n");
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

}  // namespace
