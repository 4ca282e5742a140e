// The two mailbox adapters against scripted servers, over several chunkings:
// what the worker gets from a session, and what a server's refusals give.

#include "receive/Mailbox.h"

#include "ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

using ::testing::IsEmpty;
using testsupport::ScriptedStream;

// Both header blocks end with the blank line. The IMAP scripts derive their literal sizes from
// these strings, so editing them keeps the scripts consistent.
const std::string kHeaders1 = "From: a@example.test\r\nSubject: first\r\n\r\n";
const std::string kHeaders2 = "From: b@example.test\r\nSubject: second\r\n\r\n";
// Only message 2 has a body. Scripts that need a text for message 1 append it themselves.
const std::string kMessage2 = kHeaders2 + "body line\r\n";

// The mailbox owns the ScriptedStream. server keeps a raw pointer to it for scripting and for
// checks, and that pointer is valid only while mailbox lives.
struct Session {
    explicit Session(bool imap)
    {
        stServer S;
        S.IMAP4 = imap;
        auto stream = std::make_unique<ScriptedStream>();
        // The pointer is taken before the move, since the unique_ptr is empty after std::move.
        server = stream.get();
        mailbox = receive::MakeMailbox(S, std::move(stream));
    }
    // readOnly is the last field. The IMAP script for a read-only open expects EXAMINE instead of
    // SELECT.
    void Open(bool readOnly = false) { mailbox->Open({"mail.example.test", "110", "alice", "secret", {}, readOnly}); }
    // An empty Mismatches means every client line matched the script. Finished means every
    // scripted step was consumed, so a session that stops early also fails.
    void ExpectScriptDone() const
    {
        EXPECT_THAT(server->Mismatches(), IsEmpty());
        EXPECT_TRUE(server->Finished());
    }

    ScriptedStream* server = nullptr;
    std::unique_ptr<receive::Mailbox> mailbox;
};

// Sign-in and the listing of the two messages: one UIDL (answered as given,
// "" for a server without UIDL) and one LIST. With pipelining the server's
// CAPA offers PIPELINING.
void ScriptPop3Listing(ScriptedStream& server, std::size_t chunk, const std::string& uidl1, const std::string& uidl2,
                       bool pipelining = true)
{
    // The order the POP3 mailbox must follow: USER and PASS, then STAT, then LAST (refused, and
    // the session goes on), then CAPA, UIDL and LIST. Each reply is handed over split according to
    // chunk.
    server.Server("+OK POP3 ready\r\n", chunk)
        .Client("USER alice\r\n")
        .Server("+OK\r\n", chunk)
        .Client("PASS secret\r\n")
        .Server("+OK logged in\r\n", chunk)
        .Client("STAT\r\n")
        .Server("+OK 2 300\r\n", chunk)
        .Client("LAST\r\n")
        .Server("-ERR Unknown command: LAST\r\n", chunk)
        .Client("CAPA\r\n")
        .Server("+OK\r\nTOP\r\nUIDL\r\n" + std::string(pipelining ? "PIPELINING\r\n" : "") + ".\r\n", chunk)
        .Client("UIDL\r\n");
    // An empty uidl1 scripts a server without UIDL. The refusal must not end the session, and LIST
    // still follows.
    if (uidl1.empty())
        server.Server("-ERR Unknown command: UIDL\r\n", chunk);
    else
        server.Server("+OK\r\n1 " + uidl1 + "\r\n2 " + uidl2 + "\r\n.\r\n", chunk);
    // LIST gives sizes 120 and 180, which the tests read back as Size.
    server.Client("LIST\r\n").Server("+OK 2 messages\r\n1 120\r\n2 180\r\n.\r\n", chunk);
}

// The headers of both messages: TOP 1 0 and TOP 2 0 together with
// pipelining, else one after the other.
void ScriptPop3Headers(ScriptedStream& server, std::size_t chunk, bool pipelining = true)
{
    const std::string reply1 = "+OK\r\n" + kHeaders1 + ".\r\n";
    const std::string reply2 = "+OK\r\n" + kHeaders2 + ".\r\n";
    // With pipelining, both TOP commands are expected in one write and both replies may arrive in
    // one read. The reader must therefore split them at the dot lines.
    if (pipelining)
        server.Client("TOP 1 0\r\nTOP 2 0\r\n").Server(reply1 + reply2, chunk);
    else
        server.Client("TOP 1 0\r\n").Server(reply1, chunk).Client("TOP 2 0\r\n").Server(reply2, chunk);
}

// Sign-in, SELECT (or open, EXAMINE; with UIDVALIDITY when validity is not
// empty), the listing of UIDs and sizes and the headers of the two
// messages: tags 1 to 6.
void ScriptImapListing(ScriptedStream& server, std::size_t chunk, const std::string& validity,
                       const std::string& open = "SELECT")
{
    // Tags count up from LUMO___1, and the tests continue at tag 7. In the tag 5 reply, an
    // unsolicited FLAGS item sits between the answers, and message 2 gives its items in the
    // opposite order. Items must therefore be matched by name rather than by position. Tag 6 asks
    // for the headers by the UID range 41:42 taken from tag 5, and message 2 gives its UID after
    // the literal.
    server.Server("* OK IMAP4rev1 ready\r\n", chunk)
        .Client("LUMO___1 LOGIN alice secret\r\n")
        .Server("LUMO___1 OK Logged in\r\n", chunk)
        .Client("LUMO___2 " + open + " INBOX\r\n")
        .Server("* 2 EXISTS\r\n" + (validity.empty() ? "" : "* OK [UIDVALIDITY " + validity + "] UIDs valid\r\n") +
                    "LUMO___2 OK [READ-WRITE] Select completed.\r\n",
                chunk)
        .Client("LUMO___3 STATUS INBOX (MESSAGES)\r\n")
        .Server("* STATUS INBOX (MESSAGES 2)\r\nLUMO___3 OK done\r\n", chunk)
        .Client("LUMO___4 STATUS INBOX (UNSEEN)\r\n")
        .Server("* STATUS INBOX (UNSEEN 0)\r\nLUMO___4 OK done\r\n", chunk)
        .Client("LUMO___5 FETCH 1:2 (UID RFC822.SIZE)\r\n")
        // Another client's flag change may come in between; it is no answer.
        .Server(
            "* 1 FETCH (UID 41 RFC822.SIZE 100)\r\n* 1 FETCH (FLAGS (\\Seen))\r\n"
            "* 2 FETCH (RFC822.SIZE 200 UID 42)\r\nLUMO___5 OK done\r\n",
            chunk)
        .Client("LUMO___6 UID FETCH 41:42 (BODY.PEEK[HEADER])\r\n")
        .Server("* 1 FETCH (UID 41 BODY[HEADER] {" + std::to_string(kHeaders1.size()) + "}\r\n" + kHeaders1 +
                    ")\r\n* 2 FETCH (BODY[HEADER] {" + std::to_string(kHeaders2.size()) + "}\r\n" + kHeaders2 +
                    " UID 42)\r\nLUMO___6 OK done\r\n",
                chunk);
}

// The calls follow the order callers use: List first, then LoadHeaders on its entries.
std::vector<receive::ListedMessage> ListWithHeaders(receive::Mailbox& mailbox)
{
    const std::vector<receive::MailboxEntry> entries = mailbox.List();
    return mailbox.LoadHeaders(entries);
}

// Each test runs once for every chunk value 0, 1 and 7 passed to the script, so parsing must not
// depend on how the reply bytes are split.
class MailboxChunking : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MailboxChunking, Pop3SessionPipelinesAPartAndDeletesAtCommit)
{
    // Both texts are asked for at once; the server refuses the first, which
    // costs nothing but that message. The deletions go out together at
    // Commit, and a refused one does not end the session.
    Session s(false);
    ScriptPop3Listing(*s.server, GetParam(), "uid-aaa", "uid-bbb");
    ScriptPop3Headers(*s.server, GetParam());
    // One write carries both RETRs and one read carries both answers. The "-ERR locked" belongs to
    // RETR 1 alone.
    s.server->Client("RETR 1\r\nRETR 2\r\n")
        .Server("-ERR locked\r\n+OK\r\n" + kMessage2 + ".\r\n", GetParam())
        .Client("DELE 1\r\nDELE 2\r\n")
        .Server("-ERR no such message\r\n+OK\r\n", GetParam())
        .Client("QUIT\r\n")
        .Server("+OK bye\r\n", GetParam());

    s.Open();
    const std::vector<receive::MailboxEntry> entries = s.mailbox->List();
    ASSERT_EQ(entries.size(), 2u);
    // Size comes from LIST's 120, not from STAT's 300 total.
    EXPECT_EQ(entries[0].Size, 120);
    EXPECT_EQ(entries[1].Identity, "uid-bbb");
    const std::vector<receive::ListedMessage> listed = s.mailbox->LoadHeaders(entries);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Number, 1);
    EXPECT_EQ(listed[0].Headers.Subject, "first");
    EXPECT_EQ(listed[0].Identity, "uid-aaa");
    EXPECT_EQ(listed[1].Size, 180);
    // TOP 1 0 asks for no body lines, so Text stays empty.
    EXPECT_TRUE(listed[1].Headers.Text.empty()) << "the listing holds headers only";

    // Prefetch announces both numbers, which here sends both RETRs at once. Each Fetch then takes
    // its own answer from the stream.
    s.mailbox->Prefetch({1, 2});
    EXPECT_FALSE(s.mailbox->Fetch(1).has_value());
    // Only the words after -ERR are kept, not the status.
    EXPECT_EQ(s.mailbox->LastReply(), "locked");
    const std::optional<TLumoMsg> full = s.mailbox->Fetch(2);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Subject, "second");
    // The terminating dot line and the CRLFs are gone from Text.
    EXPECT_EQ(full->Text, std::vector<std::string>{"body line"});
    s.mailbox->MarkDeleted(1);
    s.mailbox->MarkDeleted(2);
    const receive::Committed committed = s.mailbox->Commit();
    EXPECT_TRUE(committed.Confirmed);
    // Refused lists the numbers whose DELE got -ERR. Confirmed is still true, because QUIT was
    // answered +OK.
    EXPECT_EQ(committed.Refused, std::vector<std::uint16_t>{1});
    s.mailbox->Close();
    s.ExpectScriptDone();
}

TEST_P(MailboxChunking, Pop3WithoutPipeliningSendsOneCommandAtATime)
{
    Session s(false);
    // CAPA lacks PIPELINING here, so each command waits for its answer before the next goes out.
    ScriptPop3Listing(*s.server, GetParam(), "uid-aaa", "uid-bbb", false);
    ScriptPop3Headers(*s.server, GetParam(), false);
    // "..one" is a dot-stuffed line, and Fetch must turn it into ".one".
    s.server->Client("RETR 1\r\n")
        .Server("+OK\r\n" + kHeaders1 + "..one\r\n.\r\n", GetParam())
        .Client("RETR 2\r\n")
        .Server("+OK\r\n" + kMessage2 + ".\r\n", GetParam())
        .Client("DELE 1\r\n")
        .Server("+OK\r\n", GetParam())
        .Client("DELE 2\r\n")
        .Server("+OK\r\n", GetParam())
        .Client("QUIT\r\n")
        .Server("+OK bye\r\n", GetParam());

    s.Open();
    ASSERT_EQ(ListWithHeaders(*s.mailbox).size(), 2u);
    s.mailbox->Prefetch({1, 2});
    const std::optional<TLumoMsg> first = s.mailbox->Fetch(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Text, std::vector<std::string>{".one"}) << "un-stuffed";
    ASSERT_TRUE(s.mailbox->Fetch(2));
    s.mailbox->MarkDeleted(1);
    s.mailbox->MarkDeleted(2);
    const receive::Committed committed = s.mailbox->Commit();
    EXPECT_TRUE(committed.Confirmed);
    EXPECT_TRUE(committed.Refused.empty());
    s.ExpectScriptDone();
}

TEST_P(MailboxChunking, Pop3TextsAnnouncedButPassedOverAreReadAndDropped)
{
    // The caller announced both and fetches only the second; at Commit
    // nothing of the texts is mistaken for an answer to DELE.
    Session s(false);
    ScriptPop3Listing(*s.server, GetParam(), "uid-aaa", "uid-bbb");
    ScriptPop3Headers(*s.server, GetParam());
    // Message 1's text holds a line that starts like a status reply. If left unread, it would be
    // taken for the answer to DELE 2.
    s.server->Client("RETR 1\r\nRETR 2\r\n")
        .Server("+OK\r\n" + kHeaders1 + "+OK looks like a reply\r\n.\r\n+OK\r\n" + kMessage2 + ".\r\n", GetParam())
        .Client("DELE 2\r\n")
        .Server("+OK\r\n", GetParam())
        .Client("QUIT\r\n")
        .Server("+OK bye\r\n", GetParam());

    s.Open();
    // The result is not needed; the listing only moves the script forward.
    ListWithHeaders(*s.mailbox);
    s.mailbox->Prefetch({1, 2});
    const std::optional<TLumoMsg> second = s.mailbox->Fetch(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Subject, "second");
    s.mailbox->MarkDeleted(2);
    // Only DELE 2 goes out, as only message 2 was marked.
    EXPECT_TRUE(s.mailbox->Commit().Confirmed);
    s.ExpectScriptDone();
}

TEST_P(MailboxChunking, Pop3ConnectionLostInThePipelineDeletesNothing)
{
    Session s(false);
    ScriptPop3Listing(*s.server, GetParam(), "uid-aaa", "uid-bbb");
    ScriptPop3Headers(*s.server, GetParam());
    // The script ends in the middle of message 2's text, before its dot line.
    s.server->Client("RETR 1\r\nRETR 2\r\n")
        .Server("+OK\r\n" + kHeaders1 + "one\r\n.\r\n+OK\r\n" + kHeaders2, GetParam());

    s.Open();
    ListWithHeaders(*s.mailbox);
    s.mailbox->Prefetch({1, 2});
    ASSERT_TRUE(s.mailbox->Fetch(1));
    s.mailbox->MarkDeleted(1);
    // The cut connection shows as platform::SocketError from Fetch.
    EXPECT_THROW(s.mailbox->Fetch(2), platform::SocketError);
    const receive::Committed committed = s.mailbox->Commit();
    // No QUIT went out, so nothing was deleted.
    EXPECT_FALSE(committed.Confirmed) << "no QUIT, so no deletion";
    s.ExpectScriptDone();
    // Written holds every byte the client sent. Marked message 1 got no DELE, so it stays on the
    // server.
    EXPECT_EQ(s.server->Written().find("DELE"), std::string::npos);
}

// Texts are fetched as one UID set with BODY.PEEK, so no \Seen flag is set. Deletion is a single
// UID STORE over the set, then EXPUNGE, with LOGOUT left to Close.
TEST_P(MailboxChunking, ImapSessionFetchesASetWithPeekAndStoresOnce)
{
    Session s(true);
    ScriptImapListing(*s.server, GetParam(), "3857529045");
    s.server->Client("LUMO___7 UID FETCH 41:42 (BODY.PEEK[])\r\n")
        .Server("* 1 FETCH (UID 41 BODY[] {" + std::to_string(kHeaders1.size()) + "}\r\n" + kHeaders1 +
                    ")\r\n* 2 FETCH (UID 42 BODY[] {" + std::to_string(kMessage2.size()) + "}\r\n" + kMessage2 +
                    ")\r\nLUMO___7 OK done\r\n",
                GetParam())
        .Client("LUMO___8 UID STORE 41:42 +FLAGS.SILENT (\\Deleted)\r\n")
        .Server("LUMO___8 OK done\r\n", GetParam())
        .Client("LUMO___9 EXPUNGE\r\n")
        .Server("* 2 EXPUNGE\r\n* 1 EXPUNGE\r\nLUMO___9 OK done\r\n", GetParam())
        .Client("LUMO___10 LOGOUT\r\n")
        .Server("* BYE\r\nLUMO___10 OK done\r\n", GetParam());

    s.Open();
    const std::vector<receive::ListedMessage> listed = ListWithHeaders(*s.mailbox);
    ASSERT_EQ(listed.size(), 2u);
    // The identity joins UIDVALIDITY and the UID with a dot.
    EXPECT_EQ(listed[0].Identity, "3857529045.41");
    EXPECT_EQ(listed[1].Identity, "3857529045.42");
    // 200 comes from RFC822.SIZE, which message 2 gave before its UID.
    EXPECT_EQ(listed[1].Size, 200);
    EXPECT_EQ(listed[0].Headers.Subject, "first");
    EXPECT_EQ(listed[1].Headers.Subject, "second");

    s.mailbox->Prefetch({1, 2});
    ASSERT_TRUE(s.mailbox->Fetch(1));
    const std::optional<TLumoMsg> full = s.mailbox->Fetch(2);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Text, std::vector<std::string>{"body line"});
    s.mailbox->MarkDeleted(1);
    s.mailbox->MarkDeleted(2);
    const receive::Committed committed = s.mailbox->Commit();
    EXPECT_TRUE(committed.Confirmed);
    EXPECT_TRUE(committed.Refused.empty());
    s.mailbox->Close();
    s.ExpectScriptDone();
}

TEST_P(MailboxChunking, ImapTextMissingFromTheSetIsAskedForAlone)
{
    // The set's answer lacks message 1 (the server would not give it); it is
    // asked for alone, and refused: no message, and nothing is deleted.
    Session s(true);
    // No UIDVALIDITY is scripted, so identities stay empty.
    ScriptImapListing(*s.server, GetParam(), "");
    s.server->Client("LUMO___7 UID FETCH 41:42 (BODY.PEEK[])\r\n")
        .Server("* 2 FETCH (UID 42 BODY[] {" + std::to_string(kMessage2.size()) + "}\r\n" + kMessage2 +
                    ")\r\nLUMO___7 OK done\r\n",
                GetParam())
        .Client("LUMO___8 UID FETCH 41 (BODY.PEEK[])\r\n")
        .Server("LUMO___8 NO message gone\r\n", GetParam())
        .Client("LUMO___9 EXPUNGE\r\n")
        .Server("LUMO___9 OK done\r\n", GetParam());

    s.Open();
    const std::vector<receive::ListedMessage> listed = ListWithHeaders(*s.mailbox);
    EXPECT_EQ(listed[0].Identity, "") << "without UIDVALIDITY no lasting name";
    s.mailbox->Prefetch({1, 2});
    EXPECT_FALSE(s.mailbox->Fetch(1).has_value());
    // For IMAP, LastReply is the whole tagged line, unlike POP3, where only the words after -ERR
    // are kept.
    EXPECT_EQ(s.mailbox->LastReply(), "LUMO___8 NO message gone");
    EXPECT_TRUE(s.mailbox->Commit().Confirmed);
    s.ExpectScriptDone();
}

// The refused UIDL only empties the identities. Sizes and headers still come through.
TEST_P(MailboxChunking, Pop3ServerWithoutUidlListsWithoutIdentities)
{
    Session s(false);
    ScriptPop3Listing(*s.server, GetParam(), "", "");
    ScriptPop3Headers(*s.server, GetParam());

    s.Open();
    const std::vector<receive::ListedMessage> listed = ListWithHeaders(*s.mailbox);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Identity, "");
    EXPECT_EQ(listed[1].Identity, "");
    EXPECT_EQ(listed[1].Headers.Subject, "second");
    s.ExpectScriptDone();
}

// Only looking: the folder is opened read-only, so that not even the fetch
// sets a flag, and closing removes nothing.
TEST_P(MailboxChunking, ReadOnlyImapSessionExaminesTheFolder)
{
    Session s(true);
    ScriptImapListing(*s.server, GetParam(), "", "EXAMINE");
    // No Prefetch is made, so UID 42 is fetched alone on demand. Close sends LOGOUT with no STORE
    // or EXPUNGE.
    s.server->Client("LUMO___7 UID FETCH 42 (BODY.PEEK[])\r\n")
        .Server("* 2 FETCH (UID 42 BODY[] {" + std::to_string(kMessage2.size()) + "}\r\n" + kMessage2 +
                    ")\r\nLUMO___7 OK done\r\n",
                GetParam())
        .Client("LUMO___8 LOGOUT\r\n")
        .Server("* BYE\r\nLUMO___8 OK done\r\n", GetParam());

    s.Open(true);
    ASSERT_EQ(ListWithHeaders(*s.mailbox).size(), 2u);
    ASSERT_TRUE(s.mailbox->Fetch(2));
    s.mailbox->Close();
    s.ExpectScriptDone();
}

// Test names become Chunk0, Chunk1 and Chunk7.
INSTANTIATE_TEST_SUITE_P(Reads, MailboxChunking, ::testing::Values(0, 1, 7),
                         [](const auto& param) { return "Chunk" + std::to_string(param.param); });

TEST(ImapMailbox, AFetchWithoutTheMessagesTextIsNoMessage)
{
    // A refusal, NIL in place of the text, or only the tagged OK: the message
    // must stay on the server, so none of them may give a (blank) message.
    struct Case {
        const char* name;
        std::string reply;
    };
    for (const Case& c :
         {Case{"refused", "LUMO___7 NO no such message\r\n"},
          Case{"nil", "* 2 FETCH (UID 42 BODY[] NIL)\r\nLUMO___7 OK done\r\n"}, Case{"only ok", "LUMO___7 OK done\r\n"},
          Case{"empty literal", "* 2 FETCH (UID 42 BODY[] {0}\r\n)\r\nLUMO___7 OK done\r\n"}}) {
        SCOPED_TRACE(c.name);
        Session s(true);
        ScriptImapListing(*s.server, 0, "");
        // This reply is given unsplit, with no chunk value.
        s.server->Client("LUMO___7 UID FETCH 42 (BODY.PEEK[])\r\n").Server(c.reply);

        s.Open();
        ListWithHeaders(*s.mailbox);
        s.mailbox->Prefetch({2});
        EXPECT_FALSE(s.mailbox->Fetch(2).has_value());
        s.ExpectScriptDone();
    }
}

TEST(Pop3Mailbox, AnEmptyRetrieveIsNoMessage)
{
    Session s(false);
    ScriptPop3Listing(*s.server, 0, "", "");
    // A RETR answered only by the dot line is empty. Fetch is called here without LoadHeaders or
    // Prefetch, so RETR goes out on demand.
    s.server->Client("RETR 2\r\n").Server("+OK\r\n.\r\n");

    s.Open();
    s.mailbox->List();
    EXPECT_FALSE(s.mailbox->Fetch(2).has_value());
    s.ExpectScriptDone();
}

// The status text is e.what(). Reason is filled only when the connection itself failed, and stays
// empty for a refused sign-in.
TEST(Mailbox, OpenFailuresSayWhichStepFailed)
{
    struct Case {
        const char* name;
        bool imap;
        bool refuse;  // the connection, else the sign-in
        std::string status;
    };
    for (const Case& c : {Case{"pop connect", false, true, "Sikertelen POP3 kapcsolódás. A szerver nem válaszol."},
                          Case{"pop login", false, false, "Sikertelen POP3 bejelentkezés."},
                          Case{"imap connect", true, true, "Sikertelen IMAP kapcsolódás. A szerver nem válaszol."},
                          Case{"imap login", true, false, "Sikertelen IMAP bejelentkezés."}}) {
        SCOPED_TRACE(c.name);
        Session s(c.imap);
        // RefuseConnect makes the connect fail with ECONNREFUSED, which Reason then carries.
        if (c.refuse)
            s.server->RefuseConnect(ECONNREFUSED);
        else if (c.imap)
            s.server->Server("* OK ready\r\n").Client("LUMO___1 LOGIN alice secret\r\n").Server("LUMO___1 NO bad\r\n");
        else
            s.server->Server("+OK ready\r\n")
                .Client("USER alice\r\n")
                .Server("+OK\r\n")
                .Client("PASS secret\r\n")
                .Server("-ERR authentication failed\r\n");
        // Open must throw MailboxOpenError; getting past it is reported as a failure.
        try {
            s.Open();
            ADD_FAILURE() << "opened";
        } catch (const receive::MailboxOpenError& e) {
            EXPECT_EQ(std::string(e.what()), c.status);
            EXPECT_EQ(e.Reason().empty(), !c.refuse) << "a failed connection says why";
        }
        s.ExpectScriptDone();
    }
}

TEST(Pop3Mailbox, RefusedHeadersMarkOneMessageAndTheSessionGoesOn)
{
    Session s(false);
    ScriptPop3Listing(*s.server, 0, "u1", "u2");
    s.server->Client("TOP 1 0\r\nTOP 2 0\r\n")
        .Server("-ERR busy\r\n+OK\r\n" + kHeaders2 + ".\r\n")
        .Client("DELE 2\r\n")
        .Server("+OK\r\n")
        .Client("QUIT\r\n")
        .Server("+OK\r\n");

    s.Open();
    const std::vector<receive::ListedMessage> listed = ListWithHeaders(*s.mailbox);
    ASSERT_EQ(listed.size(), 2u);
    // A refused TOP marks only message 1 with the server's words. The listing still has both
    // entries.
    EXPECT_EQ(listed[0].Refusal, std::optional<std::string>("busy"));
    EXPECT_FALSE(listed[1].Refusal.has_value());
    EXPECT_EQ(listed[1].Identity, "u2");
    s.mailbox->MarkDeleted(2);
    EXPECT_TRUE(s.mailbox->Commit().Confirmed) << "the connection outlives the refusal";
    s.ExpectScriptDone();
}

TEST(Pop3Mailbox, AListingCutShortIsAnError)
{
    // The first cut is a LIST answer whose dot line never comes, the second a refused LIST. Both
    // must throw from List, while the earlier CAPA and UIDL refusals are tolerated.
    for (const std::string& cut : {std::string("+OK\r\n1 100\r\n"), std::string("-ERR no listing\r\n")}) {
        SCOPED_TRACE(cut);
        Session s(false);
        s.server->Server("+OK ready\r\n")
            .Client("USER alice\r\n")
            .Server("+OK\r\n")
            .Client("PASS secret\r\n")
            .Server("+OK\r\n")
            .Client("STAT\r\n")
            .Server("+OK 1 100\r\n")
            .Client("LAST\r\n")
            .Server("-ERR no\r\n")
            .Client("CAPA\r\n")
            .Server("-ERR no\r\n")
            .Client("UIDL\r\n")
            .Server("-ERR no\r\n")
            .Client("LIST\r\n")
            .Server(cut);

        s.Open();
        EXPECT_THROW(s.mailbox->List(), platform::Error);
        s.ExpectScriptDone();
    }
}

}  // namespace
