/*
 * Tests the SMTP send worker end to end against a fake SMTP server and real files in a temporary
 * folder. Each test writes outgoing file groups (a target file with subject, body and attachment
 * companions sharing its base name), builds outbox and server settings through the fixture
 * helpers, and runs one cycle with RunCycle. RunCycle starts a thSmtpThread and drains the UI
 * queue on the test thread until the worker terminates. Afterwards tests check the mails and
 * commands the fake server saw, where each file ended up, the view's counters and progress, logged
 * errors and tallies. Injected GroupFileOps doubles fail or count file operations, and
 * parameterized suites cover refusals with and without pipelining and a table of faults.
 */
#include "send/SmtpThread.h"

#include "mail/LumoMsg.h"
#include "qorvutils/QorvExcept.h"

#include "../app/AppTestDoubles.h"
#include "FakeSmtpServer.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using app::MainView;
using sendtest::FakeSmtpServer;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

// The controller's side of the worker: a UI queue the test thread drains, a
// recording view, the log, and a meeting that lets the worker go on at once
// (there is no receive worker in these tests).
class TestHost final : public app::WorkerHost {
public:
    // The worker posts its UI updates to this queue, so they only take effect while the test
    // thread runs RunUntil.
    app::UiDispatcher& Dispatcher() override { return ui; }
    app::MainView& View() override { return view; }
    app::PopCounters& Counters() override { return counters; }
    // Called from the worker thread; the lock pairs with the one in Logged, which the test thread
    // uses.
    void OnException(const std::exception& e) override
    {
        std::lock_guard lock(mutex);
        logged.push_back(e.what());
    }
    void Count(app::Tally what) override
    {
        std::lock_guard lock(mutex);
        tallies.push_back(what);
    }
    // Records which side reported and at once releases the worker, which would otherwise wait for
    // a receive side that these tests never start; this needs worker to be set, which RunCycle
    // does before Start.
    void ServerDone(bool receiver) override
    {
        meetings.push_back(receiver);
        worker->Release();
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while the worker
    // appends to it.
    std::vector<std::string> Logged()
    {
        std::lock_guard lock(mutex);
        return logged;
    }

    apptest::QueueDispatcher ui;
    apptest::RecordingView view;
    app::PopCounters counters;
    // Points at the running worker only for the length of RunCycle; callbacks such as the fake
    // server's onData use it to reach the worker.
    app::Worker* worker = nullptr;
    std::mutex mutex;
    std::vector<std::string> logged;
    std::vector<app::Tally> tallies;
    // One entry per ServerDone call, in call order; false means the send side reported.
    std::vector<bool> meetings;
};

// Every regular file below a folder, as relative paths in name order.
TLumoMsg Parsed(const sendtest::ReceivedMail& mail)
{
    // Turns the raw DATA text the fake server kept back into a message object, so tests compare
    // subject, text lines and attachments rather than raw bytes.
    TLumoMsg message;
    message.SetRawMailText(mail.data);
    return message;
}

class SmtpThreadTest : public testing::Test {
protected:
    // TMPDIR points into the test folder so FilesBelow on "tmp" reveals any temporary copy a
    // component leaves; the previous value and whether it existed at all are saved for the
    // destructor.
    SmtpThreadTest()
    {
        // Anything a component writes to the temporary folder shows up here.
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        hadTmp_ = old != nullptr;
        fs::create_directories(dir_ / "tmp");
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        // A fixed clock makes the dated success folders predictable, so the tests can expect exact
        // month and day folder names.
        clock_.Set({2024, 3, 4, 12, 0, 0});
    }
    // Puts TMPDIR back as it was, or removes it if it was unset, so later tests don't write into
    // this test's deleted folder.
    ~SmtpThreadTest() override
    {
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Put(const std::string& name, const std::string& bytes) { dir_.Write(name, bytes); }

    // One outbox in "out": recipient from the file itself, subject from
    // ".sub", body from ".body"; sent files are renamed to ".snt" and moved to
    // "ok", failed ones renamed to ".err" and moved to "err".
    static stOutBox OutBox(const std::string& dir)
    {
        // By default target, subject and body all come from text files of the same group, told
        // apart by their extensions.
        stOutBox box;
        box.Dir = dir;
        box.TargetSource = srcText;
        box.TargetExt = "txt";
        box.SubjectSource = srcText;
        box.SubjectExt = "sub";
        box.BodySource = srcText;
        box.BodyExt = "body";
        // Each rename rule is extension, name on success, name on failure; only the target file is
        // renamed here, so o17.sub still arrives in "ok" as o17.sub.
        box.Renames = {{"txt", "snt", "err"}};
        return box;
    }
    // Same outbox on "out", plus moving sent groups to "ok" and failed ones to "err" flat under
    // their roots; tests set OkMoveDirType for dated subfolders.
    stOutBox MovingOutBox() const
    {
        stOutBox box = OutBox(Path("out"));
        box.OkMoveToDir = true;
        box.OkMoveDirRoot = Path("ok");
        box.ErrMoveToDir = true;
        box.ErrMoveDirRoot = Path("err");
        return box;
    }
    // An empty outbox list makes a server with nothing to send.
    static stServer Server(const std::string& host, std::vector<stOutBox> boxes)
    {
        stServer server;
        server.Server = host;
        server.Login = "agent";
        server.SenderAddr = "agent@example.test";
        server.SMTPPort = 25;
        server.OutBoxes = std::move(boxes);
        return server;
    }
    // Writes the three files of one group; the recipient text is used as given, so "" or
    // whitespace produce the empty-recipient case.
    void PutMessage(const std::string& base, const std::string& recipient = "bob@example.test")
    {
        Put("out/" + base + ".txt", recipient);
        Put("out/" + base + ".sub", "Subject of " + base);
        Put("out/" + base + ".body", "Body of " + base + "\r\nsecond line\r\n");
    }

    // Runs one cycle over the servers to its end.
    void RunCycle(std::vector<stServer> servers, send::GroupFileOps* ops = nullptr)
    {
        // Every server setting gets a client of the same fake server; ops is passed through as
        // given, and the journal lives in a folder of its own that lasts for the whole test, so a
        // second RunCycle in one test sees what the first one recorded.
        thSmtpThread worker(
            host_, clock_,
            {[this](const stServer&) { return server_.Client(); }, ops, (journalDir_ / "sent").string()});
        // Both counters are shown once by the constructor, before Start, so tests can read them
        // even when no server sends anything.
        EXPECT_EQ(host_.view.counters.count(MainView::Counter::SmtpMails), 1u) << "shown at creation";
        EXPECT_EQ(host_.view.counters.count(MainView::Counter::SmtpMail), 1u) << "shown at creation";
        worker.Servers = std::move(servers);
        // Must be set before Start, because ServerDone dereferences it from the worker thread.
        host_.worker = &worker;
        bool ended = false;
        worker.SetOnTerminate([&] { ended = true; });
        worker.Start();
        // RunUntil returns false if the worker never reports its end, and the assertion turns that
        // into a hang message instead of blocking the suite.
        ASSERT_TRUE(host_.ui.RunUntil([&] { return ended; })) << "the worker hangs";
        // The worker is destroyed when this function returns, so the pointer is cleared with it.
        host_.worker = nullptr;
    }

    // Total reads the SmtpMails counter and Sent the SmtpMail counter, as last shown on the view.
    int Total() { return host_.view.counters[MainView::Counter::SmtpMails]; }
    int Sent() { return host_.view.counters[MainView::Counter::SmtpMail]; }

    testsupport::TempDir dir_;
    // Kept apart from dir_ so the journal's files never appear in FilesBelow listings of the
    // outbox or target folders.
    testsupport::TempDir journalDir_;
    apptest::FakeClock clock_;
    FakeSmtpServer server_;
    TestHost host_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(SmtpThreadTest, SendsComposedMessageAndMovesTheRenamedGroupToTheMonthFolder)
{
    // The pdf is no attachment of the outbox, yet it shares the base name and therefore moves with
    // the group.
    PutMessage("o17");
    Put("out/o17.pdf", "%PDF");
    stOutBox box = MovingOutBox();
    box.OkMoveDirType = dtMonth;
    // A second rule renames the subject companion too, so o17.sub arrives as o17.sok.
    box.Renames.push_back({"sub", "sok", "ser"});
    RunCycle({Server("mail.example.test", {box})});

    const auto mails = server_.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].sender, "agent@example.test");
    EXPECT_THAT(mails[0].recipients, ElementsAre("bob@example.test"));
    const TLumoMsg message = Parsed(mails[0]);
    EXPECT_EQ(message.Subject, "Subject of o17");
    EXPECT_THAT(message.Text, Contains("Body of o17"));
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre());
    // The month setting puts the group under a year and month subfolder; the list is in name
    // order.
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"),
                ElementsAre("2024/03/o17.body", "2024/03/o17.pdf", "2024/03/o17.snt", "2024/03/o17.sok"));
    EXPECT_EQ(Total(), 1);
    EXPECT_EQ(Sent(), 1);
    // Exactly one ServerDone from the send side for the single server.
    EXPECT_THAT(host_.meetings, ElementsAre(false));
    EXPECT_THAT(host_.Logged(), ElementsAre());
    EXPECT_THAT(server_.Commands(), Contains("QUIT"));
}

TEST_F(SmtpThreadTest, NamesWithMaskCharactersMeanThemselves)
{
    // The brackets are literal, so a1.pdf, which a glob character class would match, stays in the
    // outbox untouched.
    PutMessage("a[1]");
    Put("out/a[1].pdf", "attached");
    Put("out/a1.pdf", "another group's file");
    stOutBox box = MovingOutBox();
    // Each attachment pair is the name used in the mail and the group extension whose file is
    // attached.
    box.Attachments = {{"r.pdf", "pdf"}};
    RunCycle({Server("mail.example.test", {box})});

    ASSERT_EQ(server_.Mails().size(), 1u);
    const TLumoMsg message = Parsed(server_.Mails()[0]);
    EXPECT_EQ(message.Subject, "Subject of a[1]");
    ASSERT_EQ(message.AttachedFiles.Count(), 1);
    EXPECT_EQ(message.AttachedFiles.Items(0).Body, "attached");
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"),
                ElementsAre("a[1].body", "a[1].pdf", "a[1].snt", "a[1].sub"));
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre("a1.pdf"));
}

TEST_F(SmtpThreadTest, OnlyTheTargetExtensionIsSent)
{
    PutMessage("a");
    // Shares the extension "txt" as a prefix only, so it must not be taken as an outgoing file.
    Put("out/b.txtx", "carol@example.test");
    RunCycle({Server("mail.example.test", {OutBox(Path("out"))})});

    // There are no short names that would make "*.txt" find "b.txtx".
    ASSERT_EQ(server_.Mails().size(), 1u);
    EXPECT_THAT(server_.Mails()[0].recipients, ElementsAre("bob@example.test"));
    EXPECT_EQ(Total(), 1);
    EXPECT_EQ(Sent(), 1);
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"),
                ElementsAre("a.body", "a.snt", "a.sub", "b.txtx"));
    // The file is not renamed and its content is unchanged.
    EXPECT_EQ(dir_.Read(dir_ / "out/b.txtx"), "carol@example.test");
}

TEST_F(SmtpThreadTest, EmptyOrMissingOutboxSendsNothing)
{
    // One outbox exists but has no target file; the other folder does not exist, and neither case
    // is an error.
    fs::create_directories(dir_ / "out");
    Put("out/readme.doc", "not for sending");
    RunCycle({Server("mail.example.test", {OutBox(Path("out")), OutBox(Path("missing"))})});

    EXPECT_TRUE(server_.Mails().empty());
    EXPECT_EQ(Total(), 0);
    EXPECT_EQ(Sent(), 0);
    EXPECT_THAT(host_.Logged(), ElementsAre());
    // The session still opens and closes, because the server has outboxes even if they turn out
    // empty.
    EXPECT_THAT(server_.Commands(), Contains("QUIT"));
}

TEST_F(SmtpThreadTest, ServerWithoutOutboxesIsNotConnected)
{
    // A receive-only server: nothing to send, so no SMTP session and no error
    // when no SMTP service answers; the receive side still hears of it.
    server_.refusedHosts = {"receive-only.example.test"};
    RunCycle({Server("receive-only.example.test", {})});

    EXPECT_THAT(server_.Commands(), ElementsAre());
    EXPECT_THAT(host_.Logged(), ElementsAre());
    // The send side still reports, even though it never connected.
    EXPECT_THAT(host_.meetings, ElementsAre(false));
}

TEST_F(SmtpThreadTest, TargetExtensionInAnotherCaseIsSentAndRenamed)
{
    // The folder is searched without regard to case, so "O17.TXT" is an
    // outgoing file of "txt"; the rename rule "txt" names it too.
    Put("out/O17.TXT", "");
    Put("out/O17.sub", "Subject");
    Put("out/O17.body", "Body");
    stOutBox box = MovingOutBox();
    // With a fixed target the recipient comes from Target, so the empty O17.TXT content does not
    // matter.
    box.TargetSource = srcFix;
    box.Target = "bob@example.test";
    RunCycle({Server("mail.example.test", {box})});

    ASSERT_EQ(server_.Mails().size(), 1u);
    EXPECT_THAT(host_.Logged(), ElementsAre());
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre());
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"), ElementsAre("O17.body", "O17.snt", "O17.sub"));
    EXPECT_EQ(Sent(), 1);
}

TEST_F(SmtpThreadTest, FailedConnectionLeavesItsFilesAndTheNextServerFollows)
{
    PutMessage("a");
    Put("second/b.txt", "carol@example.test");
    server_.refusedHosts = {"down.example.test"};
    // The first server refuses the connection; the second server's outbox must still be handled in
    // the same cycle.
    RunCycle({Server("down.example.test", {OutBox(Path("out"))}), Server("up.example.test", {OutBox(Path("second"))})});

    ASSERT_EQ(server_.Mails().size(), 1u);
    EXPECT_EQ(server_.Mails()[0].host, "up.example.test");
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre("a.body", "a.sub", "a.txt"));
    ASSERT_FALSE(host_.view.statusTexts.empty());
    EXPECT_THAT(host_.view.statusTexts.front(), HasSubstr("Connection refused"));
    ASSERT_FALSE(host_.Logged().empty());
    // The same error text goes both to the status line and to the log.
    EXPECT_EQ(host_.Logged().front(), host_.view.statusTexts.front());
    // One report per server, the refused one included.
    EXPECT_THAT(host_.meetings, ElementsAre(false, false));
    EXPECT_EQ(Sent(), 1);
}

// A message refused for its text (554) or its recipient (550) goes the
// failure way; the transaction is reset and the next files go out on the
// same connection, with the envelope pipelined or not.
class SmtpRefusal : public SmtpThreadTest, public testing::WithParamInterface<bool> {
protected:
    void SendThreeExpectingTheSecondRefused(const std::string& refusal)
    {
        // The same scenario runs once with the server offering pipelining and once without.
        server_.pipelining = GetParam();
        PutMessage("m1");
        // Only m2 carries the recipient that the recipient case refuses; file order is name order,
        // so m2 is the second message.
        PutMessage("m2", "nobody@example.test");
        PutMessage("m3");
        RunCycle({Server("mail.example.test", {MovingOutBox()})});

        EXPECT_EQ(server_.Mails().size(), 2u);
        EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "err"), ElementsAre("m2.body", "m2.err", "m2.sub"));
        EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"),
                    ElementsAre("m1.body", "m1.snt", "m1.sub", "m3.body", "m3.snt", "m3.sub"));
        EXPECT_THAT(host_.Logged(), ElementsAre(refusal));
        const std::vector<std::string> commands = server_.Commands();
        // A single RSET shows the transaction was reset after m2 alone, not after each message.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "RSET"), 1) << "only after the refused message";
        EXPECT_EQ(commands.back(), "QUIT");
        EXPECT_EQ(Sent(), 2);
        // The one refused message gives one Failed tally; sent messages add no tally.
        EXPECT_THAT(host_.tallies, ElementsAre(app::Tally::Failed));
    }
};

TEST_P(SmtpRefusal, AtTheTextTheNextFileFollows)
{
    // Counts from zero, as the single-message table below uses 0: here 1 is m2, the second message
    // sent.
    server_.faultyMessage = 1;
    server_.fault = FakeSmtpServer::Fault::Refuse;
    SendThreeExpectingTheSecondRefused("5.7.1 Message refused by the test");
}

TEST_P(SmtpRefusal, AtTheRecipientTheNextFileFollows)
{
    server_.refusedRecipient = "nobody@example.test";
    SendThreeExpectingTheSecondRefused("5.1.1 No such user");
}

// Names the two instances by whether the envelope is pipelined.
INSTANTIATE_TEST_SUITE_P(Envelope, SmtpRefusal, testing::Bool(),
                         [](const auto& param) { return param.param ? "Pipelined" : "OneByOne"; });

TEST_F(SmtpThreadTest, MessageAboveTheServersSizeTakesTheFailureWayAtOnce)
{
    PutMessage("big");
    // Overwrites the body that PutMessage wrote, giving a 3000-byte body against a limit of 2000.
    Put("out/big.body", std::string(3000, 'x'));
    PutMessage("small");
    // The fake server announces this limit, so the client rejects "big" before sending it; "small"
    // still goes out.
    server_.sizeLimit = 2000;
    RunCycle({Server("mail.example.test", {MovingOutBox()})});

    ASSERT_EQ(server_.Mails().size(), 1u);
    EXPECT_THAT(server_.Mails()[0].data, HasSubstr("Body of small"));
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "err"), ElementsAre("big.body", "big.err", "big.sub"));
    ASSERT_EQ(host_.Logged().size(), 1u);
    // The logged text names the limit and the host and port that announced it.
    EXPECT_THAT(host_.Logged()[0],
                HasSubstr("larger than the limit of 2000 bytes that mail.example.test:25 announced"));
    EXPECT_EQ(Sent(), 1);
}

// The bar starts empty on each server, grows with each outbox listed and
// moves on with every file handled, sent or given up.
TEST_F(SmtpThreadTest, ProgressFollowsTheFilesOfTheCurrentServer)
{
    PutMessage("a");
    // An empty recipient makes b fail, yet it still advances the bar.
    PutMessage("b", "");
    Put("second/c.txt", "carol@example.test");
    Put("third/d.txt", "dave@example.test");
    RunCycle({Server("one.example.test", {MovingOutBox(), OutBox(Path("second"))}),
              Server("two.example.test", {OutBox(Path("third"))})});

    using Step = std::pair<int, int>;
    // Steps are (total, done): server one starts at (0,0), the first outbox lists a and b giving
    // (2,0), a and b each add one done, the second outbox adds c giving (3,2), c gives (3,3);
    // server two restarts at (0,0), lists d (1,0) and finishes (1,1).
    EXPECT_THAT(host_.view.progress[MainView::Progress::Send],
                ElementsAre(Step{0, 0}, Step{2, 0}, Step{2, 1}, Step{2, 2}, Step{3, 2}, Step{3, 3},  //
                            Step{0, 0}, Step{1, 0}, Step{1, 1}));
    EXPECT_EQ(server_.Mails().size(), 3u);
}

TEST_F(SmtpThreadTest, MissingRenameSourceIsLoggedAndHoldsUpOnlyItsFile)
{
    PutMessage("a");
    PutMessage("b");
    fs::remove(dir_ / "out/a.sub");
    stOutBox box = MovingOutBox();
    // The subject no longer needs a file, but the extra rename rule still names a.sub, so the
    // group of a cannot be placed after sending.
    box.SubjectSource = srcFix;
    box.Renames.push_back({"sub", "sok", "ser"});
    RunCycle({Server("mail.example.test", {box})});

    // The logged message names the missing path in the outbox.
    EXPECT_THAT(host_.Logged(), ElementsAre("Objektum: " + Path("out") +
                                            "/a.sub; Műveleti hiba: A %1 fájl vagy könyvtár nem létezik!"));
    ASSERT_EQ(server_.Mails().size(), 1u) << "a is not sent: it could not be placed afterwards";
    EXPECT_THAT(server_.Mails()[0].recipients, ElementsAre("bob@example.test"));
    // a stays in the outbox with its remaining files; b's subject was renamed to b.sok.
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre("a.body", "a.txt"));
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"), ElementsAre("b.body", "b.snt", "b.sok"));
    EXPECT_EQ(Sent(), 1);
}

TEST_F(SmtpThreadTest, AttachmentsTravelUnderTheirNamesWithTheirOwnBytes)
{
    PutMessage("o17");
    Put("out/o17.pdf", "first attachment");
    Put("out/o17.xls", "second attachment");
    stOutBox box = MovingOutBox();
    // Both attachments get the same name in the mail; each must still carry its own file's bytes,
    // in list order.
    box.Attachments = {{"report.dat", "pdf"}, {"report.dat", "xls"}};
    RunCycle({Server("mail.example.test", {box})});

    ASSERT_EQ(server_.Mails().size(), 1u);
    const TLumoMsg message = Parsed(server_.Mails()[0]);
    ASSERT_EQ(message.AttachedFiles.Count(), 2);
    EXPECT_EQ(message.AttachedFiles.Items(0).FileName, "report.dat");
    EXPECT_EQ(message.AttachedFiles.Items(0).Body, "first attachment");
    EXPECT_EQ(message.AttachedFiles.Items(1).FileName, "report.dat");
    EXPECT_EQ(message.AttachedFiles.Items(1).Body, "second attachment");
    // Without PreservFileName no name-preserving line is added to the text.
    EXPECT_THAT(message.Text, testing::Not(Contains(HasSubstr("PresNa"))));
    // The attachments are read in place; nothing is copied to the temporary folder.
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "tmp"), ElementsAre()) << "no copy anywhere";
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"),
                ElementsAre("o17.body", "o17.pdf", "o17.snt", "o17.sub", "o17.xls"));
}

TEST_F(SmtpThreadTest, PreservedNamesFollowTheBodyOnlyWithAttachments)
{
    PutMessage("with");
    Put("out/with.pdf", "P");
    Put("out/with.xls", "X");
    // This box has attachments and keeps file names; the "plain" box keeps names but has no
    // attachments.
    stOutBox box = OutBox(Path("out"));
    box.PreservFileName = true;
    box.Attachments = {{"a1.pdf", "pdf"}, {"a2.xls", "xls"}};
    stOutBox plain = OutBox(Path("plain"));
    plain.PreservFileName = true;
    Put("plain/without.txt", "carol@example.test");
    // The plain group has no subject file, and it is still sent.
    Put("plain/without.body", "Hello");
    RunCycle({Server("mail.example.test", {box, plain})});

    const auto mails = server_.Mails();
    ASSERT_EQ(mails.size(), 2u);
    const TLumoMsg with = Parsed(mails[0]);
    ASSERT_FALSE(with.Text.empty());
    // The last text line maps each attached group file to its attachment name, in the order of the
    // Attachments list.
    EXPECT_EQ(with.Text.back(), "%*!Vendalorn_Env!*%;*PresNa*;with.pdf=a1.pdf;with.xls=a2.xls");
    EXPECT_EQ(with.AttachedFiles.Count(), 2);
    const TLumoMsg without = Parsed(mails[1]);
    EXPECT_THAT(without.Text, testing::Not(Contains(HasSubstr("PresNa"))));
}

TEST_F(SmtpThreadTest, EmptyRecipientGoesTheFailureWayAndTheNextFileFollows)
{
    // Whitespace and a line break only, so after trimming there is no recipient.
    PutMessage("nobody", "  \r\n");
    PutMessage("somebody");
    RunCycle({Server("mail.example.test", {MovingOutBox()})});

    ASSERT_EQ(server_.Mails().size(), 1u);
    // The error names the outgoing file whose recipient is missing.
    EXPECT_THAT(host_.Logged(), ElementsAre("Objektum: " + Path("out") +
                                            "/nobody.txt; Műveleti hiba: \"SendTo\" field not specified."));
    // The failed group is renamed to .err and moved to the failure folder, like a refused message.
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "err"),
                ElementsAre("nobody.body", "nobody.err", "nobody.sub"));
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"),
                ElementsAre("somebody.body", "somebody.snt", "somebody.sub"));
    EXPECT_EQ(Sent(), 1);
    EXPECT_THAT(host_.tallies, ElementsAre(app::Tally::Failed));
}

TEST_F(SmtpThreadTest, TakenNamesInTheSuccessFolderGiveANumberedGroup)
{
    PutMessage("daily");
    // A group moved earlier under the same name is already in the success folder.
    Put("ok/daily.snt", "yesterday");
    RunCycle({Server("mail.example.test", {MovingOutBox()})});

    // The whole new group takes the suffix ~1, so its members stay together and the earlier file
    // keeps its content.
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"),
                ElementsAre("daily.snt", "daily~1.body", "daily~1.snt", "daily~1.sub"));
    EXPECT_EQ(dir_.Read(dir_ / "ok/daily.snt"), "yesterday");
}

TEST_F(SmtpThreadTest, DataSetSourceWithAnUnknownFieldIsLoggedAndSkipsTheFile)
{
    PutMessage("a");
    // This data set lacks the ZIP field that the subject asks for.
    Put("out/a.xml",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"NAME\"/></FIELDS></METADATA>"
        "<ROWDATA><ROW NAME=\"Smith\"/></ROWDATA></DATAPACKET>");
    PutMessage("b");
    Put("out/b.xml",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"NAME\"/><FIELD attrname=\"ZIP\"/>"
        "</FIELDS></METADATA><ROWDATA><ROW NAME=\"Jones\" ZIP=\"7621\"/></ROWDATA></DATAPACKET>");
    stOutBox box = OutBox(Path("out"));
    box.SubjectSource = srcXmlDbEnv;
    box.SubjectExt = "xml";
    // Field names are separated by ";" and their values joined with SubjectSep; b's row gives
    // "Jones 7621".
    box.Subject = "NAME;ZIP";
    box.SubjectSep = " ";
    RunCycle({Server("mail.example.test", {box})});

    EXPECT_THAT(host_.Logged(), ElementsAre("Field 'ZIP' not found"));
    ASSERT_EQ(server_.Mails().size(), 1u);
    EXPECT_EQ(Parsed(server_.Mails()[0]).Subject, "Jones 7621");
    // The skipped group stays in the outbox, as this box moves nothing.
    EXPECT_TRUE(fs::exists(dir_ / "out/a.txt"));
}

TEST_F(SmtpThreadTest, StopWhileSendingLeavesTheGroupForTheNextCycle)
{
    PutMessage("a");
    PutMessage("b");
    // The client stops at the next line of text, so the server never gets the
    // final dot: the message was neither accepted nor refused.
    server_.onData = [this] { host_.worker->RequestStop(); };
    RunCycle({Server("mail.example.test", {MovingOutBox()})});

    EXPECT_TRUE(server_.Mails().empty());
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"),
                ElementsAre("a.body", "a.sub", "a.txt", "b.body", "b.sub", "b.txt"));
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "err"), ElementsAre());
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"), ElementsAre());
}

// Real file operations that fail on the call the test chooses.
class FailingOps : public send::GroupFileOps {
public:
    // failAt counts MakeDir and Move calls together, starting at 1; 0 never fails.
    explicit FailingOps(int failAt) : failAt_(failAt) {}
    void MakeDir(const std::string& dir) override
    {
        Step();
        real_.MakeDir(dir);
    }
    void Move(const std::string& from, const std::string& to) override
    {
        Step();
        real_.Move(from, to);
    }
    // Listing is not counted and never fails, so the failure lands on a chosen write step.
    std::vector<std::string> ListFiles(const std::string& dir) override { return real_.ListFiles(dir); }
    int Calls() const { return calls_; }

private:
    void Step()
    {
        // Pre-increment makes failAt 1 fail the very first MakeDir or Move.
        if (++calls_ == failAt_)
            throw QorvFileExcept(707, QorvErrPos("test", "FailingOps"), StrVector("injected"));
    }
    send::SystemGroupFileOps real_;
    int calls_ = 0;
    int failAt_;
};

// Real file operations, except that nothing can be moved into one folder.
class UnwritableFolderOps : public send::GroupFileOps {
public:
    explicit UnwritableFolderOps(std::string folder) : folder_(std::move(folder)) {}
    void MakeDir(const std::string& dir) override { real_.MakeDir(dir); }
    void Move(const std::string& from, const std::string& to) override
    {
        // A prefix test: any destination path that begins with folder_ is refused; moves
        // elsewhere, such as to "err", still work.
        if (to.rfind(folder_, 0) == 0)
            throw QorvFileExcept(707, QorvErrPos("test", "UnwritableFolderOps"), StrVector(to));
        real_.Move(from, to);
    }
    std::vector<std::string> ListFiles(const std::string& dir) override { return real_.ListFiles(dir); }

private:
    std::string folder_;
    send::SystemGroupFileOps real_;
};

// Real file operations that count how often each folder is listed.
class ListingCounter : public send::GroupFileOps {
public:
    void MakeDir(const std::string& dir) override { real_.MakeDir(dir); }
    void Move(const std::string& from, const std::string& to) override { real_.Move(from, to); }
    std::vector<std::string> ListFiles(const std::string& dir) override
    {
        // Keys are the folder strings exactly as the worker passes them.
        ++listings[dir];
        return real_.ListFiles(dir);
    }
    std::map<std::string, int> listings;

private:
    send::SystemGroupFileOps real_;
};

TEST_F(SmtpThreadTest, AnOutboxOfTenThousandFilesIsListedOnce)
{
    // 1,000 outgoing files with nine companions each; every group finds its
    // members in the one listing of the cycle, also where a longer base
    // claims a companion ("n.v2.sub" goes with "n.v2.txt", not "n.txt").
    for (int n = 0; n < 500; ++n) {
        const std::string base = "n" + std::to_string(n);
        for (const std::string& b : {base, base + ".v2"}) {
            PutMessage(b);
            for (int extra = 1; extra <= 7; ++extra)
                Put("out/" + b + ".x" + std::to_string(extra), b);
        }
    }
    ListingCounter counter;
    RunCycle({Server("mail.example.test", {MovingOutBox()})}, &counter);

    // Exactly one key, the outbox, listed once: the success folder is never listed through these
    // ops.
    EXPECT_THAT(counter.listings, ElementsAre(std::pair<const std::string, int>(Path("out"), 1)));
    EXPECT_EQ(server_.Mails().size(), 1000u);
    EXPECT_EQ(Sent(), 1000);
    EXPECT_THAT(host_.Logged(), ElementsAre());
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre());
    const std::vector<std::string> placed = testsupport::TempDir::FilesBelow(dir_.Path() / "ok");
    EXPECT_EQ(placed.size(), 10000u);
    EXPECT_THAT(placed, Contains("n7.v2.x7"));
    // The extras hold their group's base name, so n7.v2.x7 reading "n7.v2" proves it did not go to
    // group n7.
    EXPECT_EQ(dir_.Read(dir_ / "ok/n7.v2.x7"), "n7.v2") << "each companion stays with its own group";
}

TEST_F(SmtpThreadTest, AcceptedFilesWhoseGroupCannotMoveAreNeverSentAgain)
{
    // The success folder cannot be written: every file is still sent once and
    // stays, logged; the next cycle moves the groups without sending.
    PutMessage("m1");
    PutMessage("m2");
    UnwritableFolderOps unwritable(Path("ok"));
    // Every move into "ok" fails, so both groups stay in the outbox after being accepted.
    RunCycle({Server("mail.example.test", {MovingOutBox()})}, &unwritable);

    EXPECT_EQ(server_.Mails().size(), 2u);
    EXPECT_EQ(Sent(), 2);
    // One logged error per group that could not move.
    EXPECT_EQ(host_.Logged().size(), 2u) << "each failed move is logged";
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"),
                ElementsAre("m1.body", "m1.sub", "m1.txt", "m2.body", "m2.sub", "m2.txt"));

    PutMessage("m3");
    // Default file operations this time; the journal of the first cycle marks m1 and m2 as sent,
    // so they are only moved.
    RunCycle({Server("mail.example.test", {MovingOutBox()})});

    ASSERT_EQ(server_.Mails().size(), 3u) << "only the new file goes out";
    // The third mail is m3, the only new file.
    EXPECT_NE(server_.Mails()[2].data.find("Subject of m3"), std::string::npos);
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre());
    EXPECT_THAT(
        testsupport::TempDir::FilesBelow(dir_.Path() / "ok"),
        ElementsAre("m1.body", "m1.snt", "m1.sub", "m2.body", "m2.snt", "m2.sub", "m3.body", "m3.snt", "m3.sub"));
}

TEST_F(SmtpThreadTest, ANewFileUnderASentFilesNameIsSent)
{
    // The journal knows a file by its size and time too: a file put where an
    // accepted one stood is another file.
    PutMessage("m1");
    UnwritableFolderOps unwritable(Path("ok"));
    RunCycle({Server("mail.example.test", {MovingOutBox()})}, &unwritable);
    ASSERT_EQ(server_.Mails().size(), 1u);
    // Removes the accepted group so a new one can take its place under the same names.
    for (const char* ext : {".txt", ".sub", ".body"})
        fs::remove(dir_.Path() / "out" / (std::string("m1") + ext));
    // The new recipient is two characters longer than the old one (18 bytes against 16), so the
    // file differs in size from the one recorded.
    PutMessage("m1", "carol@example.test");

    RunCycle({Server("mail.example.test", {MovingOutBox()})});

    ASSERT_EQ(server_.Mails().size(), 2u);
    EXPECT_EQ(server_.Mails()[1].recipients, std::vector<std::string>{"carol@example.test"});
}

TEST_F(SmtpThreadTest, ASentFileThatNoRuleMovesIsNotSentAgainUntilItChanges)
{
    stOutBox box = OutBox(Path("out"));
    // No rename rule at all, so a sent file stays in the outbox under its own name.
    box.Renames.clear();
    PutMessage("m1");
    RunCycle({Server("mail.example.test", {box})});
    // The second cycle finds m1 unchanged and sends nothing.
    RunCycle({Server("mail.example.test", {box})});
    EXPECT_EQ(server_.Mails().size(), 1u) << "the file stays in the outbox, sent once";

    fs::remove(dir_.Path() / "out" / "m1.txt");
    // Rewritten with a longer recipient, so size and time differ from the recorded ones.
    Put("out/m1.txt", "carol@example.test");
    RunCycle({Server("mail.example.test", {box})});
    ASSERT_EQ(server_.Mails().size(), 2u) << "a file written anew is sent";
    EXPECT_EQ(server_.Mails()[1].recipients, std::vector<std::string>{"carol@example.test"});
    // The group is still in place, with no renamed member.
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre("m1.body", "m1.sub", "m1.txt"));
}

struct FaultCase {
    const char* label;
    FakeSmtpServer::Fault smtpFault;
    // The ordinal of the MakeDir or Move call that fails, as FailingOps counts.
    int fileOpFailAt;  // 0: none
    // Whether the fake server ends up keeping the message.
    bool accepted;     // the server keeps the message
};

class SmtpThreadFaults : public SmtpThreadTest, public testing::WithParamInterface<FaultCase> {};

// A file with two companions (subject and body) and two attachments, and a
// fault at each step from composing to the last move: the group is either
// untouched in the outbox or complete in the target, and nothing is left in
// the temporary folder.
TEST_P(SmtpThreadFaults, GroupIsWholeInOnePlace)
{
    const FaultCase& c = GetParam();
    PutMessage("o17");
    Put("out/o17.pdf", "P");
    Put("out/o17.xls", "X");
    stOutBox box = MovingOutBox();
    // The day setting adds a day subfolder below year and month, which is the MakeDir call the
    // table can fail.
    box.OkMoveDirType = dtDay;
    box.Attachments = {{"a.pdf", "pdf"}, {"b.xls", "xls"}};
    box.PreservFileName = true;
    // Zero picks the first and only message for the SMTP fault.
    server_.faultyMessage = 0;
    server_.fault = c.smtpFault;
    FailingOps ops(c.fileOpFailAt);
    RunCycle({Server("mail.example.test", {box})}, &ops);
    // With fileOpFailAt 0 this holds trivially; otherwise it shows the chosen call actually
    // happened.
    EXPECT_GE(ops.Calls(), c.fileOpFailAt) << c.label << ": the fault was reached";

    const std::vector<std::string> untouched = {"o17.body", "o17.pdf", "o17.sub", "o17.txt", "o17.xls"};
    const std::vector<std::string> moved = {"2024/03/04/o17.body", "2024/03/04/o17.pdf", "2024/03/04/o17.snt",
                                            "2024/03/04/o17.sub", "2024/03/04/o17.xls"};
    // Only a run with neither an SMTP fault nor a file-operation fault ends with the group in the
    // target.
    const bool complete = c.smtpFault == FakeSmtpServer::Fault::None && c.fileOpFailAt == 0;
    if (complete) {
        EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), ElementsAre()) << c.label;
        EXPECT_EQ(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"), moved) << c.label;
        EXPECT_EQ(Sent(), 1);
    } else {
        EXPECT_EQ(testsupport::TempDir::FilesBelow(dir_.Path() / "out"), untouched) << c.label;
        EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "ok"), ElementsAre()) << c.label;
        // A message the client saw accepted counts as sent, moved or not.
        EXPECT_EQ(Sent(), c.smtpFault == FakeSmtpServer::Fault::None ? 1 : 0) << c.label;
        EXPECT_FALSE(host_.Logged().empty()) << c.label << ": the failure is logged";
    }
    EXPECT_EQ(server_.Mails().size(), c.accepted ? 1u : 0u) << c.label;
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "tmp"), ElementsAre()) << c.label;
    // A fault after acceptance must not send the group the failure way.
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "err"), ElementsAre()) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmtpThreadFaults,
    testing::Values(FaultCase{"no fault", FakeSmtpServer::Fault::None, 0, true},
                    FaultCase{"connection breaks before acceptance", FakeSmtpServer::Fault::DropBeforeAccepting, 0,
                              false},
                    FaultCase{"connection breaks after acceptance", FakeSmtpServer::Fault::DropAfterAccepting, 0, true},
                    FaultCase{"target folder cannot be made", FakeSmtpServer::Fault::None, 1, true},
                    FaultCase{"first move fails", FakeSmtpServer::Fault::None, 2, true},
                    FaultCase{"second move fails", FakeSmtpServer::Fault::None, 3, true},
                    FaultCase{"third move fails", FakeSmtpServer::Fault::None, 4, true},
                    FaultCase{"fourth move fails", FakeSmtpServer::Fault::None, 5, true},
                    FaultCase{"last move (the outgoing file) fails", FakeSmtpServer::Fault::None, 6, true}),
    [](const testing::TestParamInfo<FaultCase>& param) {
        // Turns each label into a test name by replacing every character that is not a letter or
        // digit with an underscore, as gtest names allow only those.
        std::string name = param.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

}  // namespace
