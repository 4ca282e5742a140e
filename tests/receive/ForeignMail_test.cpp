// Mail that belongs to no inbox: left, deleted, or copied into dated folders.

#include "MessageFixture.h"
#include "ReceiveHarness.h"

#include <cstdlib>

namespace {

using receivetest::MailText;
using receivetest::MailWithAttachments;
using receivetest::ReceiveHarness;

// The handling alone, straight from the message at hand.
TEST(HandleForeign, DecidesDeletionAndWritesOnlyForMoveTo)
{
    // Each row gives the handling, whether the full fetch succeeds and the attachment's name, then
    // the expected HandleForeign result, the number of full fetches, the files written below the
    // root and the number of log lines.
    struct Case {
        const char* name;
        enForeignHandling handling;
        bool loads;  // the full fetch succeeds
        std::string attachment;
        bool deleted;
        std::size_t fetches;
        std::vector<std::string> files;  // below the root
        std::size_t logged;
    };
    // Only fhMoveTo fetches the full text. A failed fetch keeps the message and writes nothing, a
    // Vendalorn.ini attachment is logged and deleted without a copy, and a handling cast from 9
    // keeps the message.
    for (const Case& c :
         {Case{"none", fhNone, true, "a.pdf", false, 0, {}, 0}, Case{"delete", fhDelete, true, "a.pdf", true, 0, {}, 0},
          Case{"move", fhMoveTo, true, "a.pdf", true, 1, {"2024/03/20240305_071502_7.eml"}, 0},
          Case{"move, fetch fails", fhMoveTo, false, "a.pdf", false, 1, {}, 0},
          Case{"move, dangerous", fhMoveTo, true, "Vendalorn.ini", true, 1, {}, 1},
          Case{"unknown handling keeps", static_cast<enForeignHandling>(9), true, "a.pdf", false, 0, {}, 0}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string text = MailWithAttachments("x@example.test", "not ours", "b", {{c.attachment, "A"}});
        // Without loads the fixture gets no full text, so its full fetch fails.
        receivetest::MessageFixture f(receivetest::HeadersOf(text), c.loads ? std::optional(text) : std::nullopt);
        stServer S;
        S.ForeignHanding = c.handling;
        S.ForeignDirRoot = (dir / "foreign").string();
        S.ForeignDirType = dtMonth;
        receive::CycleTempFolder temp;
        std::vector<std::string> logged;
        // The cycle time 2024-03-05 07:15:02 gives the 20240305_071502 part of the copy's name;
        // log lines are collected so they can be counted.
        const receive::StoreContext context{receive::MakeCycleValues({2024, 3, 5, 7, 15, 2}),
                                            receive::SystemStoreFileOps(),
                                            temp,
                                            [&](const std::string& line) { logged.push_back(line); },
                                            {},
                                            nullptr};
        // The "7" given here ends the copy's name, and dtMonth puts the copy below 2024/03.
        receive::MessageAtHand message = f.AtHand("7");

        // The return value says whether the message is to be deleted from the server.
        EXPECT_EQ(receive::HandleForeign(S, message, context), c.deleted);

        EXPECT_EQ(f.fetched.size(), c.fetches);
        EXPECT_EQ(testsupport::TempDir::FilesBelow(dir / "foreign"), c.files);
        EXPECT_EQ(logged.size(), c.logged);
    }
}

// A server with one inbox, whose rule takes subjects starting with ORD, plus the foreign-mail
// settings under test; TMPDIR points at a test folder while the fixture lives.
struct ForeignFixture {
    explicit ForeignFixture(enForeignHandling handling, enDirType dirType = dtMonth)
    {
        // The cycle's temporary copies go below the test folder, so the test
        // sees that nothing stays behind.
        tmp = (h.dir / "tmp").string();
        std::filesystem::create_directories(tmp);
        // An unset TMPDIR is remembered as empty, so the destructor unsets it again instead of
        // leaving it at the test folder.
        previousTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", tmp.c_str(), 1);
        S = h.Server("pop.test");
        S.InBoxes = {h.InBox("in", ifSubject, "", "ORD")};
        S.ForeignHanding = handling;
        S.ForeignDirRoot = (h.dir / "foreign").string();
        S.ForeignDirType = dirType;
    }
    ~ForeignFixture()
    {
        if (previousTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", previousTmp.c_str(), 1);
    }
    // The server's live message list, so tests can fill it before Run and inspect what is left
    // afterwards.
    std::vector<std::string>& Messages() { return h.Mailbox("pop.test")->messages; }

    ReceiveHarness h;
    stServer S;
    std::string tmp;
    std::string previousTmp;
};

TEST(ForeignMail, HandlingDecidesWhatStaysOnTheServer)
{
    struct Case {
        enForeignHandling handling;
        std::size_t left;
        std::size_t copies;
    };
    // fhNone leaves the foreign message on the server; fhDelete and fhMoveTo remove it, and only
    // fhMoveTo writes a copy.
    for (const Case& c : {Case{fhNone, 1, 0}, Case{fhDelete, 0, 0}, Case{fhMoveTo, 0, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.handling));
        ForeignFixture f(c.handling);
        f.Messages() = {MailText("x@example.test", "not ours", "hello"), MailText("y@example.test", "ORD-1", "b")};

        f.h.Run({f.S});

        EXPECT_EQ(f.Messages().size(), c.left);
        EXPECT_EQ(f.h.Files("foreign").size(), c.copies);
        EXPECT_EQ(f.h.Files("in").size(), 2u) << "the matched message is stored in any case";
        // The tallies come in mailbox order: the foreign message first, then the stored one.
        EXPECT_EQ(f.h.host.Tallies(), (std::vector<app::Tally>{app::Tally::Foreign, app::Tally::Stored}))
            << "a foreign message counts as such however it is handled";
    }
}

TEST(ForeignMail, CopyGoesIntoItsDatedFolderWithItsAttachments)
{
    struct Case {
        enDirType type;
        std::string path;
    };
    // Each folder type adds one more dated level: none, year, year/month, year/month/day.
    for (const Case& c :
         {Case{dtNoSub, "20240305_071502_1.eml"}, Case{dtYear, "2024/20240305_071502_1.eml"},
          Case{dtMonth, "2024/03/20240305_071502_1.eml"}, Case{dtDay, "2024/03/05/20240305_071502_1.eml"}}) {
        SCOPED_TRACE(c.path);
        ForeignFixture f(fhMoveTo, c.type);
        // A file named like the attachment already lies in the test folder; the last check shows
        // that the copy leaves it alone.
        f.h.dir.Write("Report.pdf", "a user's file of the same name");
        f.Messages() = {
            MailWithAttachments("x@example.test", "Invoice", "see attached", {{"Report.pdf", "PDF bytes"}})};

        f.h.Run({f.S});

        ASSERT_EQ(f.h.Files("foreign"), std::vector<std::string>{c.path});
        TLumoMsg copy;
        copy.SetRawMailText(f.h.Read("foreign/" + c.path));
        EXPECT_EQ(copy.Subject, "Invoice");
        ASSERT_EQ(copy.AttachedFiles.Count(), 1);
        EXPECT_EQ(copy.AttachedFiles.Items(0).FileName, "Report.pdf");
        EXPECT_EQ(copy.AttachedFiles.Items(0).Body, "PDF bytes");
        EXPECT_TRUE(f.Messages().empty());
        EXPECT_TRUE(std::filesystem::is_empty(f.tmp)) << "no temporary copy stays behind";
        EXPECT_EQ(f.h.Read("Report.pdf"), "a user's file of the same name");
    }
}

TEST(ForeignMail, DangerousAttachmentsAreLoggedAndTheMessageDeleted)
{
    // The name counts as dangerous in any letter case and anywhere in the file name.
    for (const std::string name : {"vendalorn.ini", "Report-Vendalorn-2.pdf", "VENDALORN.Log"}) {
        SCOPED_TRACE(name);
        ForeignFixture f(fhMoveTo);
        // A second, harmless attachment does not save the message.
        f.Messages() = {MailWithAttachments("Bad Guy <bad@example.test>", "hi", "b", {{name, "x"}, {"fine.txt", "y"}})};

        f.h.Run({f.S});

        EXPECT_TRUE(f.h.Files().empty()) << "nothing is copied";
        EXPECT_TRUE(f.Messages().empty());
        // Exactly one log line, quoting the attachment's name and the whole From value, and no
        // status text.
        EXPECT_EQ(f.h.host.Logged(), std::vector<std::string>{"Veszélyes, rendszerfelülírásra alkalmas fájl (" + name +
                                                              ") érkezett a Bad Guy <bad@example.test> címről."});
        EXPECT_TRUE(f.h.host.view.statusTexts.empty());
    }
}

TEST(ForeignMail, SenderWithoutAtSignDoesNotHoldUpLaterMail)
{
    ForeignFixture f(fhMoveTo);
    // The first message's sender has no '@'; the copy of the third message is still numbered _3 by
    // its place on the server.
    f.Messages() = {MailText("no address here", "broken", "b"), MailText("x@example.test", "ORD-2", "b"),
                    MailText("z@example.test", "other", "b")};

    f.h.Run({f.S});

    EXPECT_EQ(f.Messages(), std::vector<std::string>{MailText("no address here", "broken", "b")})
        << "the bad message stays, the others are handled";
    EXPECT_EQ(f.h.Files("in").size(), 2u);
    EXPECT_EQ(f.h.Files("foreign"), std::vector<std::string>{"2024/03/20240305_071502_3.eml"});
    EXPECT_TRUE(f.h.Logged("\"From\" address not complete."));
    // The server is reported done exactly once despite the faulty message.
    EXPECT_EQ(f.h.host.serverDone.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(f.tmp));
}

TEST(ForeignMail, RefusedFetchLeavesTheMessage)
{
    ForeignFixture f(fhMoveTo);
    f.Messages() = {MailText("x@example.test", "other", "b")};
    // failRetrieveOf makes the full fetch of the only message fail.
    f.h.Mailbox("pop.test")->failRetrieveOf = 1;
    f.S.IMAP4 = false;

    f.h.Run({f.S});

    EXPECT_EQ(f.Messages().size(), 1u);
    EXPECT_TRUE(f.h.Files("foreign").empty());
}

}  // namespace
