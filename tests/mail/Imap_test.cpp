/*
 * Drives TLumoIMAP through a ScriptedStream that plays a fixed IMAP conversation: Server steps
 * queue bytes for the client to read, optionally cut into chunks, and Client steps give the exact
 * text the client must write next. The ImapDialogue fixture hands the stream to the client and
 * keeps a raw pointer for scripting. It also records every OnError call. A test scripts the whole
 * dialogue first, then calls Connect, Login and SelectFolder in that order, because tags are
 * numbered by send order and the script expects them in sequence. ExpectScriptDone then checks
 * that no write departed from the script and that no scripted step was left over.
 */
#include "mail/LumoIMAP.h"
#include "platform/PlatformError.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ScriptedStream;

// One recorded OnError call. It lets a test check that the client reported itself as sender, which
// code it gave (kProtocolError or an errno value such as ETIMEDOUT) and the exact text.
struct ErrorEvent {
    void* sender;
    std::int32_t code;
    std::string text;
};

class ImapDialogue : public ::testing::Test {
protected:
    ImapDialogue()
    {
        auto stream = std::make_unique<ScriptedStream>();
        // The raw pointer is taken before the unique_ptr is moved into the client, because after
        // the move the local stream is empty.
        server = stream.get();
        imap = std::make_unique<TLumoIMAP>(std::move(stream));
        imap->Host = "imap.example.test";
        imap->UserId = "alice";
        imap->UserPasswd = "secret";
        // Every error report is appended, so tests can assert both that exactly one arrived and
        // what it carried, or that none did.
        imap->OnError = [this](void* sender, std::int32_t code, const std::string& text) {
            errors.push_back({sender, code, text});
        };
    }

    // Greeting, LOGIN and SELECT with its two STATUS commands: tags 1 to 4.
    void ScriptSession(int messages, int unseen, std::size_t chunk = 0)
    {
        // Every Server reply gets the same chunk argument, so a parameterised test replays one
        // session with its replies split differently. The EXISTS and STATUS counts come from the
        // arguments and are read back later through MsgCount and UnseenCount.
        server->Server("* OK [CAPABILITY IMAP4rev1] Dovecot ready.\r\n", chunk)
            .Client("LUMO___1 LOGIN alice secret\r\n")
            .Server("LUMO___1 OK Logged in\r\n", chunk)
            .Client("LUMO___2 SELECT INBOX\r\n")
            .Server("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* " + std::to_string(messages) +
                        " EXISTS\r\n* 0 RECENT\r\nLUMO___2 OK [READ-WRITE] Select completed.\r\n",
                    chunk)
            .Client("LUMO___3 STATUS INBOX (MESSAGES)\r\n")
            .Server("* STATUS INBOX (MESSAGES " + std::to_string(messages) + ")\r\nLUMO___3 OK Status completed.\r\n",
                    chunk)
            .Client("LUMO___4 STATUS INBOX (UNSEEN)\r\n")
            .Server("* STATUS INBOX (UNSEEN " + std::to_string(unseen) + ")\r\nLUMO___4 OK Status completed.\r\n",
                    chunk);
    }

    // An ASSERT in a void helper returns only from the helper, not from the test, so a failed step
    // here still lets the caller run on; the caller's ExpectScriptDone then reports the unused
    // script.
    void StartSession()
    {
        ASSERT_TRUE(imap->Connect());
        ASSERT_TRUE(imap->Login());
        ASSERT_TRUE(imap->SelectFolder("INBOX"));
    }

    void ExpectScriptDone()
    {
        // The two checks go together: no written line differed from its Client step, and every
        // scripted step was consumed.
        EXPECT_THAT(server->Mismatches(), IsEmpty());
        EXPECT_TRUE(server->Finished());
    }

    ScriptedStream* server = nullptr;
    std::unique_ptr<TLumoIMAP> imap;
    std::vector<ErrorEvent> errors;
};

// A tag is the prefix followed by a decimal counter. An empty previous tag starts at 1, and the
// counter gains digits rather than wrapping, as in 9 giving 10 and 123 giving 124.
TEST(ImapTags, NextTagCountsOnAfterThePrefix)
{
    EXPECT_EQ(TLumoIMAP::ImapGetNextTag(""), "LUMO___1");
    EXPECT_EQ(TLumoIMAP::ImapGetNextTag("LUMO___1"), "LUMO___2");
    EXPECT_EQ(TLumoIMAP::ImapGetNextTag("LUMO___9"), "LUMO___10");
    EXPECT_EQ(TLumoIMAP::ImapGetNextTag("LUMO___123"), "LUMO___124");
}

// Each test of this suite runs once for each chunk size 0, 1 and 13 passed to every Server step,
// so reply parsing is checked against differently split reads.
class ImapChunking : public ImapDialogue, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ImapChunking, SelectCountsMessagesAndUnseen)
{
    ScriptSession(5, 2, GetParam());
    StartSession();
    EXPECT_EQ(imap->MsgCount(), 5);
    EXPECT_EQ(imap->UnseenCount(), 2);
    EXPECT_EQ(imap->SelectedFolder(), "INBOX");
    EXPECT_FALSE(imap->Failed());
    ExpectScriptDone();
}

TEST_P(ImapChunking, RetrieveTakesTheLiteralWhateverItHolds)
{
    // The message holds a line that looks like the tagged reply; the literal
    // is skipped whole, so it cannot end the reply early.
    const std::string message =
        "Subject: tricky\r\n\r\nLUMO___6 OK inside the message\r\n" + std::string(300, 'x') + "\r\n";
    // The session has one message, so the FETCH commands take tags 5 and 6 after the four session
    // commands.
    ScriptSession(1, 1, GetParam());
    // RetrieveMessage first asks for RFC822.SIZE and then fetches RFC822. The literal announces
    // message.size() bytes, so the client must read exactly that many, fake tagged line included,
    // before it looks for LUMO___6 again.
    server->Client("LUMO___5 FETCH 1 RFC822.SIZE\r\n")
        .Server("* 1 FETCH (RFC822.SIZE " + std::to_string(message.size()) + ")\r\nLUMO___5 OK Fetch completed.\r\n",
                GetParam())
        .Client("LUMO___6 FETCH 1 RFC822\r\n")
        .Server("* 1 FETCH (RFC822 {" + std::to_string(message.size()) + "}\r\n" + message +
                    ")\r\n* 1 FETCH (FLAGS (\\Seen))\r\nLUMO___6 OK Fetch completed.\r\n",
                GetParam());
    StartSession();
    std::vector<std::string> events;
    imap->OnBeforeRetrieve = [&](void*, const std::string& folder, std::uint16_t index) {
        events.push_back("before " + folder + " " + std::to_string(index));
    };
    imap->OnAfterRetrieve = [&](void*) { events.push_back("after"); };
    TLumoMsg retrieved;
    EXPECT_TRUE(imap->RetrieveMessage(1, retrieved));
    EXPECT_EQ(retrieved.Subject, "tricky");
    EXPECT_EQ(retrieved.Size, static_cast<int>(message.size()));
    ASSERT_FALSE(retrieved.Text.empty());
    // The fake tagged line survives as the first body line, which shows that it was read as
    // literal data and not as the end of the reply.
    EXPECT_EQ(retrieved.Text[0], "LUMO___6 OK inside the message");
    // The last reply text is the real tagged line, stored without its CR LF.
    EXPECT_EQ(imap->LastReplyText(), "LUMO___6 OK Fetch completed.");
    // Each callback fires once: the before callback gets the folder name and the message number,
    // and the after callback follows it.
    EXPECT_THAT(events, ElementsAre("before INBOX 1", "after"));
    ExpectScriptDone();
}

INSTANTIATE_TEST_SUITE_P(Reads, ImapChunking, ::testing::Values(0, 1, 13),
                         [](const auto& param) { return "Chunk" + std::to_string(param.param); });

TEST_F(ImapDialogue, TagsRunOnAcrossConnections)
{
    // The second greeting is queued right after the first LOGOUT reply in the same stream, so the
    // second Connect reads it. The tags go on at 3 and 4, which shows that neither Disconnect nor
    // Connect resets the counter.
    server->Server("* OK ready\r\n")
        .Client("LUMO___1 LOGIN alice secret\r\n")
        .Server("LUMO___1 OK\r\n")
        .Client("LUMO___2 LOGOUT\r\n")
        .Server("* BYE\r\nLUMO___2 OK Logout completed.\r\n")
        .Server("* OK ready again\r\n")
        .Client("LUMO___3 LOGIN alice secret\r\n")
        .Server("LUMO___3 OK\r\n")
        .Client("LUMO___4 LOGOUT\r\n")
        .Server("LUMO___4 OK\r\n");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(imap->Connect());
        EXPECT_TRUE(imap->Login());
        // Disconnect sends LOGOUT and consumes its reply, as the script requires for both rounds.
        imap->Disconnect();
        EXPECT_FALSE(imap->Connected());
    }
    // Tag holds the last tag sent, here the second LOGOUT.
    EXPECT_EQ(imap->Tag(), "LUMO___4");
    ExpectScriptDone();
}

// Five untagged lines totalling over 200 bytes come before the BAD line. The test checks that the
// whole accumulated reply reaches OnError and that the BAD reply drops the connection.
TEST_F(ImapDialogue, LongReplyWithLateBadLineFailsThroughTheErrorPath)
{
    std::string untagged;
    for (int i = 0; i < 5; ++i)
        untagged +=
            "* OK [ALERT] a long untagged line number " + std::to_string(i) + " " + std::string(40, '-') + "\r\n";
    ASSERT_GT(untagged.size(), 200u);
    server->Server("* OK ready\r\n")
        .Client("LUMO___1 LOGIN alice secret\r\n")
        .Server(untagged)
        .Server("LUMO___1 BAD Error in IMAP command\r\n");
    ASSERT_TRUE(imap->Connect());
    EXPECT_FALSE(imap->Login());
    EXPECT_TRUE(imap->Failed());
    EXPECT_FALSE(imap->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].sender, imap.get());
    EXPECT_EQ(errors[0].code, TLumoIMAP::kProtocolError);
    // The error text is the full reply, untagged lines included, with every CR LF kept.
    EXPECT_EQ(errors[0].text, untagged + "LUMO___1 BAD Error in IMAP command\r\n");
    // The count of 3 matches the three Server steps, so no extra read was made after the BAD line
    // arrived.
    EXPECT_EQ(server->ReadCount(), 3);
    ExpectScriptDone();
}

// The tagged line arrives without its CR LF in one step, and the line end arrives in the next
// step. Login must keep reading until the line is complete, or the leftover CR LF would sit in
// front of CREATE's reply.
TEST_F(ImapDialogue, TaggedLineSplitBeforeItsLineEndIsWaitedFor)
{
    server->Server("* OK ready\r\n")
        .Client("LUMO___1 LOGIN alice secret\r\n")
        .Server("LUMO___1 OK Logged in")
        .Server("\r\n")
        .Client("LUMO___2 CREATE Archive\r\n")
        .Server("LUMO___2 OK Create completed.\r\n");
    ASSERT_TRUE(imap->Connect());
    EXPECT_TRUE(imap->Login());
    EXPECT_TRUE(imap->CreateFolder("Archive"));
    ExpectScriptDone();
}

// A tagged NO is an ordinary refusal. Login returns false, but the session stays connected, Failed
// stays false and OnError is not called, unlike a BAD reply.
TEST_F(ImapDialogue, NoIsAPlainFalse)
{
    server->Server("* OK ready\r\n")
        .Client("LUMO___1 LOGIN alice wrong\r\n")
        .Server("LUMO___1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    imap->UserPasswd = "wrong";
    ASSERT_TRUE(imap->Connect());
    EXPECT_FALSE(imap->Login());
    EXPECT_FALSE(imap->Failed());
    EXPECT_TRUE(imap->Connected());
    EXPECT_THAT(errors, IsEmpty());
}

// The password holds a blank, quotes and a backslash, so it is sent as a quoted string with each
// quote and backslash escaped by a backslash. The plain user name still goes out bare.
TEST_F(ImapDialogue, CredentialsThatAreNoAtomsAreQuoted)
{
    imap->UserPasswd = "pass \"word\\";
    server->Server("* OK ready\r\n").Client("LUMO___1 LOGIN alice \"pass \\\"word\\\\\"\r\n").Server("LUMO___1 OK\r\n");
    ASSERT_TRUE(imap->Connect());
    EXPECT_TRUE(imap->Login());
    ExpectScriptDone();
}

// STORE sets the deleted flag on message 2. MsgCount drops to 1 as soon as DeleteMessage succeeds,
// before EXPUNGE is sent, and OnDelete reports the folder and the index.
TEST_F(ImapDialogue, DeleteAndExpunge)
{
    ScriptSession(2, 0);
    server->Client("LUMO___5 STORE 2 +FLAGS (\\DELETED)\r\n")
        .Server("* 2 FETCH (FLAGS (\\Deleted))\r\nLUMO___5 OK\r\n")
        .Client("LUMO___6 EXPUNGE\r\n")
        .Server("* 2 EXPUNGE\r\nLUMO___6 OK Expunge completed.\r\n");
    StartSession();
    std::vector<std::string> deleted;
    imap->OnDelete = [&](void*, const std::string& folder, std::uint16_t index) {
        deleted.push_back(folder + " " + std::to_string(index));
    };
    EXPECT_TRUE(imap->DeleteMessage(2));
    EXPECT_EQ(imap->MsgCount(), 1);
    EXPECT_TRUE(imap->Expunge());
    EXPECT_THAT(deleted, ElementsAre("INBOX 2"));
    ExpectScriptDone();
}

TEST_F(ImapDialogue, AnExpungeOfManyMessagesIsNoOverlongReply)
{
    // A line per removed message, far more than a reply may hold: the
    // removal is confirmed, not taken for a server past its limit.
    ScriptSession(3000, 0);
    std::string expunged;
    for (int n = 3000; n >= 1; --n)
        expunged += "* " + std::to_string(n) + " EXPUNGE\r\n";
    // The reply holds 3000 EXPUNGE lines of about 14 to 17 bytes each, well past the 16 KiB Reply
    // limit set below, and it is fed in 4096-byte pieces.
    server->Client("LUMO___5 EXPUNGE\r\n").Server(expunged + "LUMO___5 OK Expunge completed.\r\n", 4096);
    StartSession();
    // The limits are set after StartSession, so only the EXPUNGE reply is read under them.
    imap->SetLimits({.Line = 1024, .Reply = 16 * 1024, .Message = 1024});
    EXPECT_TRUE(imap->Expunge());
    EXPECT_TRUE(errors.empty());
    ExpectScriptDone();
}

// Cancel makes the next command fail, yet its tag 5 is still used up. That is why the LOGOUT sent
// by Disconnect carries tag 6.
TEST_F(ImapDialogue, CancelSkipsTheTagOfTheCommandNotSent)
{
    ScriptSession(1, 0);
    server->Client("LUMO___6 LOGOUT\r\n").Server("LUMO___6 OK\r\n");
    StartSession();
    imap->Cancel();
    EXPECT_FALSE(imap->DeleteMessage(1));  // LUMO___5 is used up without being sent
    TLumoMsgList list;
    // After the cancel, RetrieveAllMessages sends nothing (the script has no step for it) and
    // reports 0 messages.
    EXPECT_EQ(imap->RetrieveAllMessages(list), 0);
    imap->Disconnect();
    ExpectScriptDone();
}

// APPEND announces the literal length and waits for the "+" continuation. It then writes the lines
// joined with CR LF, the last one included, followed by the CR LF that ends the command. The
// literal is 29 bytes here.
TEST_F(ImapDialogue, AppendSendsTheLiteralAfterTheContinuation)
{
    const std::vector<std::string> lines = {"Subject: appended", "", "body"};
    const std::string text = "Subject: appended\r\n\r\nbody\r\n";
    server->Server("* OK ready\r\n")
        .Client("LUMO___1 APPEND Drafts {" + std::to_string(text.size()) + "}\r\n")
        .Server("+ OK\r\n")
        .Client(text + "\r\n")
        .Server("LUMO___1 OK [APPENDUID 1 1] Append completed.\r\n")
        .Client("LUMO___2 APPEND Missing {" + std::to_string(text.size()) + "}\r\n")
        .Server("LUMO___2 NO [TRYCREATE] Mailbox doesn't exist: Missing\r\n");
    ASSERT_TRUE(imap->Connect());
    EXPECT_TRUE(imap->AppendMessage("Drafts", lines));
    // Unlike a NO to LOGIN, a NO in answer to APPEND, where a continuation was expected, fails the
    // session. The literal is never sent, OnError fires once with the protocol code and the
    // connection closes.
    EXPECT_FALSE(imap->AppendMessage("Missing", lines));
    EXPECT_TRUE(imap->Failed());
    EXPECT_FALSE(imap->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, TLumoIMAP::kProtocolError);
    ExpectScriptDone();
}

// The server sends half a line and then nothing. The read fails with SocketError, OnError receives
// ETIMEDOUT, and the failed client then throws platform::Error on a further call instead of
// talking to the server.
TEST_F(ImapDialogue, SilentServerFailsTheOperationThroughTheErrorPath)
{
    ScriptSession(1, 0);
    server->Client("LUMO___5 FETCH 1 RFC822.SIZE\r\n").Server("* 1 FETCH (RFC822.SIZE 10").Silence();
    StartSession();
    TLumoMsg message;
    EXPECT_THROW(imap->RetrieveMessage(1, message), platform::SocketError);
    EXPECT_TRUE(imap->Failed());
    EXPECT_FALSE(imap->Connected());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, ETIMEDOUT);
    EXPECT_THROW(imap->RetrieveMessage(1, message), platform::Error);
}

// A refused connect makes Connect return false and report the errno through OnError. A later Login
// throws instead of trying to talk.
TEST_F(ImapDialogue, ConnectFailureGivesFalse)
{
    server->RefuseConnect(ECONNREFUSED);
    EXPECT_FALSE(imap->Connect());
    EXPECT_TRUE(imap->Failed());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, ECONNREFUSED);
    EXPECT_THROW(imap->Login(), platform::Error);
}

}  // namespace
