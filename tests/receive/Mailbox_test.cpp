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

const std::string kHeaders1 = "From: a@example.test\r\nSubject: first\r\n\r\n";
const std::string kHeaders2 = "From: b@example.test\r\nSubject: second\r\n\r\n";
const std::string kMessage2 = kHeaders2 + "body line\r\n";

struct Session {
    explicit Session(bool imap)
    {
        stServer S;
        S.IMAP4 = imap;
        auto stream = std::make_unique<ScriptedStream>();
        server = stream.get();
        mailbox = receive::MakeMailbox(S, std::move(stream));
    }
    void Open(bool readOnly = false) { mailbox->Open({"mail.example.test", "110", "alice", "secret", {}, readOnly}); }
    void ExpectScriptDone() const
    {
        EXPECT_THAT(server->Mismatches(), IsEmpty());
        EXPECT_TRUE(server->Finished());
    }

    ScriptedStream* server = nullptr;
    std::unique_ptr<receive::Mailbox> mailbox;
};

// Sign-in and the header listing of the two messages; UIDL answers as given
// ("" for a server without UIDL).
void ScriptPop3Listing(ScriptedStream& server, std::size_t chunk, const std::string& uidl1, const std::string& uidl2)
{
    server.Server("+OK POP3 ready\r\n", chunk)
        .Client("USER alice\r\n")
        .Server("+OK\r\n", chunk)
        .Client("PASS secret\r\n")
        .Server("+OK logged in\r\n", chunk)
        .Client("STAT\r\n")
        .Server("+OK 2 300\r\n", chunk)
        .Client("LAST\r\n")
        .Server("-ERR Unknown command: LAST\r\n", chunk)
        .Client("LIST 1\r\n")
        .Server("+OK 1 120\r\n", chunk)
        .Client("TOP 1 0\r\n")
        .Server("+OK\r\n" + kHeaders1 + ".\r\n", chunk)
        .Client("LIST 2\r\n")
        .Server("+OK 2 180\r\n", chunk)
        .Client("TOP 2 0\r\n")
        .Server("+OK\r\n" + kHeaders2 + ".\r\n", chunk)
        .Client("UIDL 1\r\n");
    if (uidl1.empty()) {
        server.Server("-ERR Unknown command: UIDL\r\n", chunk);
        return;
    }
    server.Server("+OK 1 " + uidl1 + "\r\n", chunk).Client("UIDL 2\r\n").Server("+OK 2 " + uidl2 + "\r\n", chunk);
}

// Sign-in, SELECT (or open, EXAMINE; with UIDVALIDITY when validity is not
// empty) and the header listing of the two messages: tags 1 to 8.
void ScriptImapListing(ScriptedStream& server, std::size_t chunk, const std::string& validity,
                       const std::string& open = "SELECT")
{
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
        .Server("* STATUS INBOX (UNSEEN 0)\r\nLUMO___4 OK done\r\n", chunk);
    int tag = 5;
    for (const auto& [number, headers] : {std::pair{1, kHeaders1}, std::pair{2, kHeaders2}}) {
        const std::string n = std::to_string(number);
        const std::string sizeTag = "LUMO___" + std::to_string(tag++);
        const std::string headerTag = "LUMO___" + std::to_string(tag++);
        server.Client(sizeTag + " FETCH " + n + " RFC822.SIZE\r\n")
            .Server(
                "* " + n + " FETCH (RFC822.SIZE " + std::to_string(100 * number) + ")\r\n" + sizeTag + " OK done\r\n",
                chunk)
            .Client(headerTag + " FETCH " + n + " RFC822.HEADER\r\n")
            .Server("* " + n + " FETCH (RFC822.HEADER {" + std::to_string(headers.size()) + "}\r\n" + headers +
                        ")\r\n" + headerTag + " OK done\r\n",
                    chunk);
    }
}

class MailboxChunking : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MailboxChunking, Pop3SessionListsFetchesAndDeletesByNumber)
{
    Session s(false);
    ScriptPop3Listing(*s.server, GetParam(), "uid-aaa", "uid-bbb");
    s.server->Client("LIST 2\r\n")
        .Server("+OK 2 180\r\n", GetParam())
        .Client("RETR 2\r\n")
        .Server("+OK\r\n" + kMessage2 + ".\r\n", GetParam())
        .Client("DELE 2\r\n")
        .Server("+OK\r\n", GetParam())
        .Client("QUIT\r\n")
        .Server("+OK bye\r\n", GetParam());

    s.Open();
    std::vector<receive::ListedMessage> listed = s.mailbox->List();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Number, 1);
    EXPECT_EQ(listed[0].Size, 120);
    EXPECT_EQ(listed[0].Headers.Subject, "first");
    EXPECT_EQ(listed[0].Identity, "uid-aaa");
    EXPECT_EQ(listed[1].Number, 2);
    EXPECT_EQ(listed[1].Identity, "uid-bbb");
    EXPECT_TRUE(listed[1].Headers.Text.empty()) << "the listing holds headers only";

    const std::optional<TLumoMsg> full = s.mailbox->Fetch(2);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Subject, "second");
    EXPECT_EQ(full->Text, std::vector<std::string>{"body line"});
    EXPECT_TRUE(s.mailbox->MarkDeleted(2));
    EXPECT_TRUE(s.mailbox->Commit());
    s.mailbox->Close();
    s.ExpectScriptDone();
}

TEST_P(MailboxChunking, ImapSessionListsFetchesAndDeletesByNumber)
{
    Session s(true);
    ScriptImapListing(*s.server, GetParam(), "3857529045");
    s.server->Client("LUMO___9 FETCH 1 (UID)\r\n")
        .Server("* 1 FETCH (UID 41)\r\nLUMO___9 OK done\r\n", GetParam())
        .Client("LUMO___10 FETCH 2 (UID)\r\n")
        .Server("* 2 FETCH (FLAGS (\\Seen) UID 42)\r\nLUMO___10 OK done\r\n", GetParam())
        .Client("LUMO___11 FETCH 2 RFC822.SIZE\r\n")
        .Server("* 2 FETCH (RFC822.SIZE 200)\r\nLUMO___11 OK done\r\n", GetParam())
        .Client("LUMO___12 FETCH 2 RFC822\r\n")
        .Server("* 2 FETCH (RFC822 {" + std::to_string(kMessage2.size()) + "}\r\n" + kMessage2 +
                    ")\r\nLUMO___12 OK done\r\n",
                GetParam())
        .Client("LUMO___13 STORE 2 +FLAGS (\\DELETED)\r\n")
        .Server("LUMO___13 OK done\r\n", GetParam())
        .Client("LUMO___14 EXPUNGE\r\n")
        .Server("* 2 EXPUNGE\r\nLUMO___14 OK done\r\n", GetParam())
        .Client("LUMO___15 LOGOUT\r\n")
        .Server("* BYE\r\nLUMO___15 OK done\r\n", GetParam());

    s.Open();
    std::vector<receive::ListedMessage> listed = s.mailbox->List();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Identity, "3857529045.41");
    EXPECT_EQ(listed[1].Identity, "3857529045.42");
    EXPECT_EQ(listed[1].Size, 200);
    EXPECT_EQ(listed[1].Headers.Subject, "second");

    const std::optional<TLumoMsg> full = s.mailbox->Fetch(2);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Text, std::vector<std::string>{"body line"});
    EXPECT_TRUE(s.mailbox->MarkDeleted(2));
    s.mailbox->Commit();
    s.mailbox->Close();
    s.ExpectScriptDone();
}

TEST_P(MailboxChunking, ServersWithoutIdentitiesListWithoutThem)
{
    // POP3 without UIDL is asked once and is no failure; IMAP without
    // UIDVALIDITY is not asked for UIDs at all.
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "IMAP" : "POP3");
        Session s(imap);
        if (imap)
            ScriptImapListing(*s.server, GetParam(), "");
        else
            ScriptPop3Listing(*s.server, GetParam(), "", "");

        s.Open();
        const std::vector<receive::ListedMessage> listed = s.mailbox->List();
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].Identity, "");
        EXPECT_EQ(listed[1].Identity, "");
        EXPECT_EQ(listed[1].Headers.Subject, "second");
        s.ExpectScriptDone();
    }
}

// Only looking: the folder is opened read-only, so that not even the fetch
// sets a flag, and closing removes nothing.
TEST_P(MailboxChunking, ReadOnlyImapSessionExaminesTheFolder)
{
    Session s(true);
    ScriptImapListing(*s.server, GetParam(), "", "EXAMINE");
    s.server->Client("LUMO___9 FETCH 2 RFC822.SIZE\r\n")
        .Server("* 2 FETCH (RFC822.SIZE 200)\r\nLUMO___9 OK done\r\n", GetParam())
        .Client("LUMO___10 FETCH 2 RFC822\r\n")
        .Server("* 2 FETCH (RFC822 {" + std::to_string(kMessage2.size()) + "}\r\n" + kMessage2 +
                    ")\r\nLUMO___10 OK done\r\n",
                GetParam())
        .Client("LUMO___11 LOGOUT\r\n")
        .Server("* BYE\r\nLUMO___11 OK done\r\n", GetParam());

    s.Open(true);
    ASSERT_EQ(s.mailbox->List().size(), 2u);
    ASSERT_TRUE(s.mailbox->Fetch(2));
    s.mailbox->Close();
    s.ExpectScriptDone();
}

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
         {Case{"refused", "LUMO___12 NO no such message\r\n"},
          Case{"nil", "* 2 FETCH (RFC822 NIL)\r\nLUMO___12 OK done\r\n"}, Case{"only ok", "LUMO___12 OK done\r\n"},
          Case{"empty literal", "* 2 FETCH (RFC822 {0}\r\n)\r\nLUMO___12 OK done\r\n"}}) {
        SCOPED_TRACE(c.name);
        Session s(true);
        ScriptImapListing(*s.server, 0, "");
        s.server->Client("LUMO___9 FETCH 2 RFC822.SIZE\r\n")
            .Server("* 2 FETCH (RFC822.SIZE 200)\r\nLUMO___9 OK done\r\n")
            .Client("LUMO___10 FETCH 2 RFC822\r\n");
        // The tags in the cases name the fetch; renumber them to this script.
        std::string reply = c.reply;
        for (std::size_t at; (at = reply.find("LUMO___12")) != std::string::npos;)
            reply.replace(at, 9, "LUMO___10");
        s.server->Server(reply);

        s.Open();
        s.mailbox->List();
        EXPECT_FALSE(s.mailbox->Fetch(2).has_value());
        s.ExpectScriptDone();
    }
}

TEST(Pop3Mailbox, AnEmptyRetrieveIsNoMessage)
{
    Session s(false);
    ScriptPop3Listing(*s.server, 0, "", "");
    s.server->Client("LIST 2\r\n").Server("+OK 2 180\r\n").Client("RETR 2\r\n").Server("+OK\r\n.\r\n");

    s.Open();
    s.mailbox->List();
    EXPECT_FALSE(s.mailbox->Fetch(2).has_value());
    s.ExpectScriptDone();
}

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
    s.server->Server("+OK ready\r\n")
        .Client("USER alice\r\n")
        .Server("+OK\r\n")
        .Client("PASS secret\r\n")
        .Server("+OK\r\n")
        .Client("STAT\r\n")
        .Server("+OK 2 300\r\n")
        .Client("LAST\r\n")
        .Server("-ERR no\r\n")
        .Client("LIST 1\r\n")
        .Server("+OK 1 100\r\n")
        .Client("TOP 1 0\r\n")
        .Server("-ERR busy\r\n")
        .Client("LIST 2\r\n")
        .Server("+OK 2 180\r\n")
        .Client("TOP 2 0\r\n")
        .Server("+OK\r\n" + kHeaders2 + ".\r\n")
        .Client("UIDL 2\r\n")
        .Server("+OK 2 u2\r\n")
        .Client("LIST 2\r\n")
        .Server("+OK 2 180\r\n")
        .Client("RETR 2\r\n")
        .Server("-ERR locked\r\n")
        .Client("DELE 1\r\n")
        .Server("+OK\r\n");

    s.Open();
    const std::vector<receive::ListedMessage> listed = s.mailbox->List();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Refusal, std::optional<std::string>("busy"));
    EXPECT_FALSE(listed[1].Refusal.has_value());
    EXPECT_EQ(listed[1].Identity, "u2");
    EXPECT_FALSE(s.mailbox->Fetch(2).has_value());
    EXPECT_EQ(s.mailbox->LastReply(), "locked");
    EXPECT_TRUE(s.mailbox->MarkDeleted(1)) << "the connection outlives the refusals";
    s.ExpectScriptDone();
}

TEST(Pop3Mailbox, AListingCutShortIsAnError)
{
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
        .Client("LIST 1\r\n")
        .Server("+OK 1 100\r\n")
        .Client("TOP 1 0\r\n")
        .Server("+OK\r\nSubject: cut");

    s.Open();
    EXPECT_THROW(s.mailbox->List(), platform::Error);
    s.ExpectScriptDone();
}

}  // namespace
