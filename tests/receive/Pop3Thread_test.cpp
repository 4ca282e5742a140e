// The cycle over several servers: counters, ordinals, failures, the per-server
// meeting and the start of the processes.

#include "ReceiveHarness.h"

#include "receive/CycleValues.h"

#include <cstdlib>

namespace {

using receivetest::MailText;
using receivetest::ReceiveHarness;

// Every scripted message has this sender, and the inbox filters on subject only.
const std::string kSender = "sender@example.test";

// Servers whose inbox "box<k>" takes every subject starting with "ORD".
stServer ServerWith(ReceiveHarness& h, const std::string& name, int messages, bool imap = false)
{
    // Each server gets one inbox "box-<name>" that takes subjects beginning "ORD", which every
    // generated "ORD-<name>-<i>" subject matches.
    stServer S = h.Server(name, imap);
    S.InBoxes = {h.InBox("box-" + name, ifSubject, "", "ORD")};
    // Three processes per inbox: its own, a disabled one, and "shared", which every server names
    // alike.
    S.InBoxes[0].Processes = {{"proc-" + name, pcNoWait}, {"disabled", pcDisabled}, {"shared", pcWaitForEnd}};
    for (int i = 1; i <= messages; ++i)
        h.Mailbox(name)->messages.push_back(MailText(kSender, "ORD-" + name + "-" + std::to_string(i), "b"));
    return S;
}

TEST(CycleValues, StampAndDateParts)
{
    // The stamp is year, month, day, an underscore, hour, minute, second and a trailing
    // underscore, zero-padded: {2024,3,5,7,15,2} gives "20240305_071502_".
    const receive::CycleValues v = receive::MakeCycleValues({2024, 3, 5, 7, 15, 2});
    EXPECT_EQ(v.CycleStamp, "20240305_071502_");
    EXPECT_EQ(v.CycleYear, "2024");
    EXPECT_EQ(v.CycleMonth, "03");
    EXPECT_EQ(v.CycleDay, "05");
    EXPECT_EQ(receive::MakeCycleValues({2023, 12, 31, 23, 59, 59}).CycleStamp, "20231231_235959_");
}

// Ordinals run on across servers. pop.test's three messages take 1 to 3, and imap.test's two take
// 4 and 5. Each message gives a .sub and a .txt file.
TEST(ReceiveCycle, OrdinalsRunOnOverServersOfBothProtocols)
{
    ReceiveHarness h;
    const stServer first = ServerWith(h, "pop.test", 3);
    const stServer second = ServerWith(h, "imap.test", 2, true);

    h.Run({first, second});

    EXPECT_EQ(h.Files("box-pop.test"),
              (std::vector<std::string>{"20240305_071502_1.sub", "20240305_071502_1.txt", "20240305_071502_2.sub",
                                        "20240305_071502_2.txt", "20240305_071502_3.sub", "20240305_071502_3.txt"}));
    // The .sub file holds the subject.
    EXPECT_EQ(h.Read("box-imap.test/20240305_071502_4.sub"), "ORD-imap.test-1");
    EXPECT_EQ(h.Read("box-imap.test/20240305_071502_5.sub"), "ORD-imap.test-2");
    EXPECT_TRUE(h.Mailbox("pop.test")->messages.empty());
    EXPECT_TRUE(h.Mailbox("imap.test")->messages.empty());
    // The counters sum both protocols: 3 + 2 = 5.
    EXPECT_EQ(h.host.counters.PopTotal, 5);
    EXPECT_EQ(h.host.counters.PopCount, 5);
    EXPECT_EQ(h.host.view.counters[app::MainView::Counter::PopMails], 5);
    EXPECT_EQ(h.host.view.counters[app::MainView::Counter::PopMail], 5);
    // serverDone gets one entry per server, in order.
    EXPECT_EQ(h.host.serverDone, (std::vector<bool>{true, true}));
    EXPECT_TRUE(h.host.Logged().empty());
}

// POP3Port is set on an IMAP server and the session still speaks IMAP. Even with no messages,
// EXPUNGE goes out, and LOGOUT is the last command.
TEST(ReceiveCycle, ImapServerIsReachedOnPop3PortAndExpunged)
{
    ReceiveHarness h;
    stServer S = ServerWith(h, "imap.test", 0, true);
    S.POP3Port = 993;

    h.Run({S});

    const auto& commands = h.Mailbox("imap.test")->commands;
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                           [](const std::string& c) { return c.find("EXPUNGE") != std::string::npos; }),
              commands.end())
        << "an empty server is still expunged";
    EXPECT_NE(commands.back().find("LOGOUT"), std::string::npos);
}

// A server that cannot be opened keeps its messages. Its open error appears once as status and in
// the log, and the next server is still served.
TEST(ReceiveCycle, FailedConnectionLeavesTheServerAndGoesOn)
{
    struct Case {
        const char* name;
        bool imap;
        bool refuse;
        std::string status;
    };
    for (const Case& c : {Case{"pop refused", false, true, "Sikertelen POP3 kapcsolódás. A szerver nem válaszol."},
                          Case{"pop login", false, false, "Sikertelen POP3 bejelentkezés."},
                          Case{"imap refused", true, true, "Sikertelen IMAP kapcsolódás. A szerver nem válaszol."},
                          Case{"imap login", true, false, "Sikertelen IMAP bejelentkezés."}}) {
        SCOPED_TRACE(c.name);
        ReceiveHarness h;
        const stServer bad = ServerWith(h, "bad.test", 2, c.imap);
        h.Mailbox("bad.test")->refuseConnect = c.refuse;
        h.Mailbox("bad.test")->rejectLogin = !c.refuse;
        const stServer good = ServerWith(h, "good.test", 1);

        h.Run({bad, good});

        EXPECT_EQ(h.Mailbox("bad.test")->messages.size(), 2u);
        EXPECT_TRUE(h.Mailbox("good.test")->messages.empty());
        EXPECT_EQ(h.host.view.statusTexts, std::vector<std::string>{c.status});
        EXPECT_TRUE(h.Logged(c.status));
        EXPECT_EQ(h.host.serverDone.size(), 2u) << "the send side still hears of the failed server";
        // bad.test's own process is not started. "shared" still starts through good.test.
        EXPECT_EQ(h.started, (std::vector<std::string>{"proc-good.test", "shared"})) << "the cycle was not abandoned";
    }
}

TEST(ReceiveCycle, ServerWithNothingToReceiveIsNotConnected)
{
    // Without an inbox, and with foreign mail left on the server, a session
    // could change nothing: it is not opened, and the send side still hears
    // of the server.
    struct Case {
        const char* name;
        bool inbox;
        enForeignHandling handling;
        int sessions;
    };
    // Only "send only" opens no session. Deleting or copying foreign mail counts as work, as does
    // an inbox.
    for (const Case& c : {Case{"send only", false, fhNone, 0}, Case{"foreign deleted", false, fhDelete, 1},
                          Case{"foreign copied", false, fhMoveTo, 1}, Case{"an inbox", true, fhNone, 1}}) {
        SCOPED_TRACE(c.name);
        ReceiveHarness h;
        stServer S = c.inbox ? ServerWith(h, "pop.test", 0) : h.Server("pop.test");
        S.ForeignHanding = c.handling;
        // The foreign root is set in every case. With fhNone it is not used.
        S.ForeignDirRoot = (h.dir / "foreign").string();

        h.Run({S});

        EXPECT_EQ(h.Mailbox("pop.test")->sessions, c.sessions);
        EXPECT_EQ(h.host.serverDone, std::vector<bool>{true});
        EXPECT_TRUE(h.host.Logged().empty());
    }
}

TEST(ReceiveCycle, ListingFailureOnTheSecondOfThreeServersAbandonsTheCycle)
{
    ReceiveHarness h;
    const stServer first = ServerWith(h, "one.test", 1);
    // A BAD reply ends an IMAP session: the list cannot be complete.
    const stServer second = ServerWith(h, "two.test", 2, true);
    // On the IMAP server, the headers of message 2 fail, which ends the session.
    h.Mailbox("two.test")->failHeadersOf = 2;
    const stServer third = ServerWith(h, "three.test", 1);

    h.Run({first, second, third});

    // The first server was committed before the second failed.
    EXPECT_TRUE(h.Mailbox("one.test")->messages.empty());
    EXPECT_EQ(h.Mailbox("two.test")->messages.size(), 2u);
    EXPECT_EQ(h.Mailbox("three.test")->sessions, 0) << "the third server is not visited";
    EXPECT_TRUE(h.started.empty()) << "an abandoned cycle starts no process";
    // Only the first server is reported done.
    EXPECT_EQ(h.host.serverDone.size(), 1u);
    ASSERT_EQ(h.host.view.statusTexts.size(), 1u);
    // rfind at position 0 checks a prefix, since the status text continues with the reason.
    EXPECT_EQ(h.host.view.statusTexts[0].rfind("A levelek listázása sikertelen: ", 0), 0u);
}

TEST(ReceiveCycle, ProcessesStartOnceAtTheEndInNameOrder)
{
    ReceiveHarness h;
    const stServer first = ServerWith(h, "b.test", 2);
    const stServer second = ServerWith(h, "a.test", 1);
    const stServer empty = ServerWith(h, "c.test", 0);

    h.Run({first, second, empty});

    // Processes start in name order, each once. c.test received nothing and starts nothing,
    // "shared" starts once for two servers, and "disabled" never starts.
    EXPECT_EQ(h.started, (std::vector<std::string>{"proc-a.test", "proc-b.test", "shared"}));
}

// Cut to 16 bits, 65537 would become 1. The test therefore requires that every RETR and DELE names
// 1 and that only 1 is deleted.
TEST(ReceiveCycle, MessageNumbersBeyondSixteenBitsAreNeverMisaddressed)
{
    // The server reports 65537 messages; the clients count in 16 bits, so the
    // cycle must only touch numbers it listed, each as itself.
    ReceiveHarness h;
    stServer S = h.Server("big.test");
    S.InBoxes = {h.InBox("in", ifSubject, "generated ", "")};
    h.Mailbox("big.test")->virtualCount = 65537;

    h.Run({S});

    const auto& box = *h.Mailbox("big.test");
    EXPECT_EQ(box.deletedNumbers, std::vector<int>{1});
    for (const std::string& command : box.commands) {
        if (command.rfind("RETR", 0) == 0 || command.rfind("DELE", 0) == 0) {
            // substr(5) skips "RETR " or "DELE ".
            EXPECT_EQ(command.substr(5), "1") << command;
        }
    }
    EXPECT_EQ(h.Read("in/20240305_071502_1.sub"), "generated 1");
}

TEST(ReceiveCycle, AConnectionLostAmongTheTextsStoresEachMessageOnce)
{
    // The server goes away when the third of five texts is asked for (with
    // the texts of a part asked for together, or one by one): the two
    // stored stay on the server, as nothing is committed; the next cycle
    // deletes them without storing them again and stores the other three.
    struct Case {
        const char* name;
        bool imap;
        bool pipelining;
    };
    for (const Case& c :
         {Case{"pop3 pipelined", false, true}, Case{"pop3 one by one", false, false}, Case{"imap", true, false}}) {
        SCOPED_TRACE(c.name);
        ReceiveHarness h;
        const stServer S = ServerWith(h, "mail.test", 5, c.imap);
        auto& box = *h.Mailbox("mail.test");
        // pipelining is set for IMAP too, where the case leaves it false.
        box.pipelining = c.pipelining;
        // The connection drops when the third text is asked for.
        box.dropAtRetrieveOf = 3;

        h.Run({S});

        EXPECT_EQ(box.messages.size(), 5u) << "nothing is deleted";
        EXPECT_EQ(h.Files("box-mail.test"),
                  (std::vector<std::string>{"20240305_071502_1.sub", "20240305_071502_1.txt", "20240305_071502_2.sub",
                                            "20240305_071502_2.txt"}));
        EXPECT_EQ(h.host.view.statusTexts.size(), 1u) << "one line for the lost connection";

        box.dropAtRetrieveOf = 0;
        // In the second run, the journal recognises messages 1 and 2. They are deleted without
        // being stored again, and the other three take ordinals 3 to 5: 5 messages × 2 files = 10.
        h.Run({S});

        EXPECT_TRUE(box.messages.empty());
        EXPECT_EQ(h.Files("box-mail.test").size(), 10u) << "each message stored once";
        EXPECT_EQ(h.Read("box-mail.test/20240305_071502_3.sub"), "ORD-mail.test-3");
    }
}

TEST(ReceiveCycle, StoppingLeavesASilentServerAtOnce)
{
    // The client's time-out is a minute; the cycle must end long before.
    ReceiveHarness h;
    const stServer silent = ServerWith(h, "silent.test", 1);
    h.Mailbox("silent.test")->silent = true;
    const stServer next = ServerWith(h, "next.test", 1);

    // Run gets 1 as its second argument here. The checks show the cycle ended without opening
    // next.test or starting any process.
    h.Run({silent, next}, 1);

    EXPECT_EQ(h.Mailbox("next.test")->sessions, 0);
    EXPECT_EQ(h.Mailbox("next.test")->messages.size(), 1u);
    EXPECT_TRUE(h.started.empty());
}

TEST(ReceiveCycle, AStoredMessageIsDeletedOnlyWithItsOwnNumber)
{
    ReceiveHarness h;
    stServer S = h.Server("pop.test");
    S.InBoxes = {h.InBox("in", ifSubject, "", "ORD")};
    h.Mailbox("pop.test")->messages = {MailText(kSender, "other 1", "b"), MailText(kSender, "ORD-2", "b"),
                                       MailText(kSender, "other 3", "b")};

    h.Run({S});

    // Only message 2 matches the inbox, so it alone is deleted, and it is stored under ordinal 2.
    EXPECT_EQ(h.Mailbox("pop.test")->deletedNumbers, std::vector<int>{2});
    EXPECT_EQ(h.Read("in/20240305_071502_2.sub"), "ORD-2");
}

TEST(ReceiveCycle, OneMessageTheServerWillNotGiveHoldsUpNoOther)
{
    // The refused message is logged with its number and the server's words
    // and stays; the others are stored, and their deletions are committed.
    struct Case {
        const char* name;
        bool imap;
        bool headers;  // the listing of message 2 is refused, else its fetch
        std::string logged;
    };
    for (const Case& c :
         {Case{"pop top", false, true, "A(z) 2. levél fejléce nem kérhető le: TOP 2 0"},
          Case{"pop retr", false, false, "A(z) 2. levél letöltése sikertelen: RETR 2"},
          Case{"imap fetch", true, false, "A(z) 2. levél letöltése sikertelen: LUMO___8 NO fetch refused"}}) {
        SCOPED_TRACE(c.name);
        ReceiveHarness h;
        const stServer S = ServerWith(h, "mail.test", 3, c.imap);
        (c.headers ? h.Mailbox("mail.test")->failHeadersOf : h.Mailbox("mail.test")->failRetrieveOf) = 2;

        h.Run({S});

        const auto& box = *h.Mailbox("mail.test");
        // Only the refused message stays on the server.
        EXPECT_EQ(box.messages, std::vector<std::string>{MailText(kSender, "ORD-mail.test-2", "b")});
        EXPECT_EQ(h.Read("box-mail.test/20240305_071502_3.sub"), "ORD-mail.test-3");
        // The last command is the normal close, so the session ended in order after the refusal.
        EXPECT_EQ(box.commands.back(), c.imap ? "LUMO___12 LOGOUT" : "QUIT");
        // The one log line gives the message number and the refusal text from the fake server.
        EXPECT_EQ(h.host.Logged(), std::vector<std::string>{c.logged});
        EXPECT_EQ(h.started.size(), 2u) << "the cycle ran to its end";
    }
}

TEST(ReceiveCycle, AQuitTheServerDoesNotConfirmIsLogged)
{
    struct Case {
        const char* name;
        std::string reply;
        std::string logged;
    };
    for (const Case& c : {Case{"refused", "-ERR could not remove",
                               "A(z) pop.test szerver nem nyugtázta a törlést (could not remove), a levelek talán a "
                               "szerveren maradtak."},
                          Case{"none", "",
                               "A(z) pop.test szerver nem nyugtázta a törlést (Socket error: the server pop.test:110 "
                               "closed the connection), a levelek talán a szerveren maradtak."}}) {
        SCOPED_TRACE(c.name);
        ReceiveHarness h;
        const stServer S = ServerWith(h, "pop.test", 2);
        h.Mailbox("pop.test")->quitReply = c.reply;

        h.Run({S});

        // Both messages were stored, as 2 × 2 files.
        EXPECT_EQ(h.Files("box-pop.test").size(), 4u);
        EXPECT_EQ(h.host.Logged(), std::vector<std::string>{c.logged});
        EXPECT_EQ(h.started.size(), 2u) << "the cycle goes on";
    }
}

TEST(ReceiveCycle, WhatWasStoredIsDeletedNextTimeWithoutBeingStoredAgain)
{
    // The first cycle's deletions do not take effect (no answer to QUIT, as
    // after a kill); the next cycle deletes the stored messages at once, and
    // the journal forgets them once the server no longer lists them.
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "imap" : "pop3");
        ReceiveHarness h;
        const stServer S = ServerWith(h, "mail.test", 3, imap);
        auto& box = *h.Mailbox("mail.test");
        // IMAP fails at EXPUNGE. POP3 gets no QUIT reply.
        if (imap)
            box.failExpunge = true;
        else
            box.quitReply.clear();
        h.Run({S});
        ASSERT_EQ(box.messages.size(), 3u);
        // One journal entry per stored message whose deletion was not confirmed.
        EXPECT_EQ(app::Journal(h.JournalPath()).Entries().size(), 3u);

        box.quitReply = "+OK bye";
        box.failExpunge = false;
        box.messages.push_back(MailText(kSender, "ORD-new", "b"));
        // A later clock gives the new files the stamp 080000. The new message still takes ordinal
        // 4: 3 old and 1 new message, × 2 files = 8.
        h.clock.Set({2024, 3, 5, 8, 0, 0});
        h.Run({S});

        EXPECT_TRUE(box.messages.empty());
        const std::vector<std::string> files = h.Files("box-mail.test");
        EXPECT_EQ(files.size(), 8u) << "only the new message is stored again";
        EXPECT_EQ(h.Read("box-mail.test/20240305_080000_4.sub"), "ORD-new");

        // A third run finds the stored messages gone from the server, so the journal empties.
        h.Run({S});
        EXPECT_TRUE(app::Journal(h.JournalPath()).Entries().empty());
    }
}

// Asks for a stop while the subject file of the second message is written.
class StopAtSecondMessage : public receive::StoreFileOps {
public:
    // The test sets stop. Write calls it when the second message's subject is being written.
    std::function<void()> stop;
    int Write(int fd, std::string_view bytes) override
    {
        if (bytes == "ORD-mail.test-2" && stop)
            stop();
        // The base Write still runs, so the subject file is completed after the stop request.
        return StoreFileOps::Write(fd, bytes);
    }
};

TEST(ReceiveCycle, AStopFinishesTheMessageAtHandAndCommitsTheDeletions)
{
    // Stopped while the second of three messages is stored: it is finished,
    // QUIT or EXPUNGE goes out, and what was stored leaves the server.
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "imap" : "pop3");
        ReceiveHarness h;
        StopAtSecondMessage ops;
        // The stop comes from inside the store, while message 2 is at hand.
        ops.stop = [&h] { h.host.worker->RequestStop(); };
        h.fileOps = &ops;
        const stServer S = ServerWith(h, "mail.test", 3, imap);
        auto& box = *h.Mailbox("mail.test");

        h.Run({S});

        // Message 3 stays on the server. The two stored messages left it, as 2 × 2 = 4 files show.
        EXPECT_EQ(box.messages, std::vector<std::string>{MailText(kSender, "ORD-mail.test-3", "b")});
        EXPECT_EQ(h.Files("box-mail.test").size(), 4u);
        // ends_with accepts any IMAP tag before " EXPUNGE", and POP3's bare "QUIT".
        EXPECT_NE(std::find_if(box.commands.begin(), box.commands.end(),
                               [imap](const std::string& c) { return c.ends_with(imap ? " EXPUNGE" : "QUIT"); }),
                  box.commands.end());
        EXPECT_TRUE(h.host.Logged().empty());
        EXPECT_TRUE(h.started.empty()) << "a stopped cycle starts no process";
    }
}

}  // namespace
