// What a matched message leaves in its inbox folder, and that it leaves the
// server only once all of that is on the disk.

#include "ReceiveHarness.h"

#include <cerrno>

namespace {

using receivetest::MailText;
using receivetest::MailWithAttachments;
using receivetest::ReceiveHarness;

// Sender of every delivered message.
const std::string kSender = "sender@example.test";
// Marker that opens the preserved-names block; the pairs after the *PresNa*; token map a stored
// name to an attachment's name.
const std::string kBlock = "%*!Vendalorn_Env!*%;";

// One POP3 server with one inbox "in" that takes subjects starting with "ORD".
struct StoreFixture {
    StoreFixture()
    {
        S = h.Server("pop.test");
        S.InBoxes = {h.InBox("in", ifSubject, "", "ORD")};
    }
    // Returns the inbox inside S by reference, so a test edits it before Run copies S into the
    // worker.
    stInBox& B() { return S.InBoxes.front(); }
    void Deliver(const std::string& body, const std::vector<std::pair<std::string, std::string>>& files)
    {
        // Every delivered mail has subject ORD-1 and so matches the inbox; the first one in the
        // mailbox is stored under the _1 base.
        h.Mailbox("pop.test")->messages.push_back(MailWithAttachments(kSender, "ORD-1", body, files));
    }
    ReceiveHarness h;
    stServer S;
};

TEST(Storing, SubjectBodyAndRuleAttachmentsKeepTheirBytes)
{
    StoreFixture f;
    f.B().Attachments = {{"*.pdf", "pdf"}, {"data?.bin", "bin"}};
    // Twelve bytes holding a NUL, 0xFF and the CRLF.CRLF run that ends a POP3 multi-line reply, so
    // the attachment must come back byte for byte.
    const std::string binary("\x00\x01\xFF\r\n.\r\nend", 12);
    f.Deliver("line one\nline two", {{"report.pdf", "%PDF-1.4"}, {"data1.bin", binary}});

    f.h.Run({f.S});

    // The two rules add .bin and .pdf files on the shared base beside subject and body, listed in
    // sorted order.
    EXPECT_EQ(f.h.Files("in"), (std::vector<std::string>{"20240305_071502_1.bin", "20240305_071502_1.pdf",
                                                         "20240305_071502_1.sub", "20240305_071502_1.txt"}));
    EXPECT_EQ(f.h.Read("in/20240305_071502_1.sub"), "ORD-1");
    // Lone LFs become CRLF and a closing CRLF is added.
    EXPECT_EQ(f.h.Read("in/20240305_071502_1.txt"), "line one\r\nline two\r\n");
    EXPECT_EQ(f.h.Read("in/20240305_071502_1.pdf"), "%PDF-1.4");
    EXPECT_EQ(f.h.Read("in/20240305_071502_1.bin"), binary);
    // All files were stored, so the message was deleted from the server.
    EXPECT_TRUE(f.h.Mailbox("pop.test")->messages.empty());
}

TEST(Storing, NothingConfiguredStoresNothingButStillDeletesAndNotesProcesses)
{
    StoreFixture f;
    // Empty extensions mean neither a subject nor a body file is written.
    f.B().SubjectFileExt.clear();
    f.B().BodyFileExt.clear();
    f.B().Processes = {{"import-tool", pcNoWait}};
    f.Deliver("b", {{"a.pdf", "x"}});

    f.h.Run({f.S});

    // Nothing lands on disk, yet the message is deleted and the inbox's process is started once,
    // as the harness records.
    EXPECT_TRUE(f.h.Files().empty());
    EXPECT_TRUE(f.h.Mailbox("pop.test")->messages.empty());
    EXPECT_EQ(f.h.started, std::vector<std::string>{"import-tool"});
}

struct PreservedCase {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> attachments;
    // Files expected besides the subject and body files.
    std::vector<std::string> files;  // besides subject and body
    // Expected body file: the text before the block, with CRLF line ends.
    std::string bodyFile;
};

void PrintTo(const PreservedCase& c, std::ostream* os)
{
    *os << c.name;
}

class PreservedNamesTest : public testing::TestWithParam<PreservedCase> {};

TEST_P(PreservedNamesTest, StoresNamedAttachmentsUnderTheirNames)
{
    const PreservedCase& c = GetParam();
    StoreFixture f;
    // A catch-all rule, so an attachment could land as .att; the cases show when the block's names
    // take over from it.
    f.B().Attachments = {{"*", "att"}};
    f.Deliver(c.body, c.attachments);

    f.h.Run({f.S});

    std::vector<std::string> expected = c.files;
    expected.push_back("20240305_071502_1.sub");
    expected.push_back("20240305_071502_1.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(f.h.Files("in"), expected);
    EXPECT_EQ(f.h.Read("in/20240305_071502_1.txt"), c.bodyFile);
}

// TokensBeforePairsIgnored: junk=x.bin sits before the pairs token and is ignored, and x.bin is
// not stored even under the catch-all rule; NoPairsTokenRulesApply: without the token the rule
// stores att1.bin as .att; BodyStartingWithBlock leaves an empty body file.
INSTANTIATE_TEST_SUITE_P(
    Blocks, PreservedNamesTest,
    testing::Values(
        // As the sending side writes it: the block is the body's last line.
        PreservedCase{"OnePairAsLastLine",
                      "Hello\n" + kBlock + "*PresNa*;Q3.xls=att1.bin",
                      {{"att1.bin", "Q3 data"}},
                      {"Q3.xls"},
                      "Hello\r\n"},
        PreservedCase{"EveryPairStored",
                      "Hi\n" + kBlock + "*PresNa*;a.xls=f1.bin;b.doc=f2.bin;c.txt=f3.bin",
                      {{"f1.bin", "one"}, {"f2.bin", "two"}, {"f3.bin", "three"}},
                      {"a.xls", "b.doc", "c.txt"},
                      "Hi\r\n"},
        PreservedCase{"SameTravelNameTwice",
                      "Hi\n" + kBlock + "*PresNa*;a.xls=f.bin;b.xls=f.bin",
                      {{"f.bin", "first"}, {"f.bin", "second"}},
                      {"a.xls", "b.xls"},
                      "Hi\r\n"},
        PreservedCase{
            "BodyStartingWithBlock", kBlock + "*PresNa*;Q3.xls=att1.bin", {{"att1.bin", "x"}}, {"Q3.xls"}, ""},
        PreservedCase{"TokensBeforePairsIgnored",
                      "B\n" + kBlock + "junk=x.bin;*PresNa*;Q3.xls=att1.bin",
                      {{"att1.bin", "x"}, {"x.bin", "y"}},
                      {"Q3.xls"},
                      "B\r\n"},
        PreservedCase{"NoPairsTokenRulesApply",
                      "B\n" + kBlock + "Q3.xls=att1.bin",
                      {{"att1.bin", "x"}},
                      {"20240305_071502_1.att"},
                      "B\r\n"},
        PreservedCase{"UnnamedAttachmentNotStored",
                      "B\n" + kBlock + "*PresNa*;Q3.xls=other.bin",
                      {{"att1.bin", "x"}},
                      {},
                      "B\r\n"}),
    [](const testing::TestParamInfo<PreservedCase>& param) { return std::string(param.param.name); });

TEST(PreservedNames, EachStoredFileHasItsOwnAttachmentsBytes)
{
    StoreFixture f;
    // Attachments sharing a name are taken in mail order: the first f.bin goes to a.xls, the
    // second to b.xls, and g.bin to c.xls though it sits between them.
    f.Deliver("Hi\n" + kBlock + "*PresNa*;a.xls=f.bin;b.xls=f.bin;c.xls=g.bin",
              {{"f.bin", "first"}, {"g.bin", "third"}, {"f.bin", "second"}});

    f.h.Run({f.S});

    EXPECT_EQ(f.h.Read("in/a.xls"), "first");
    EXPECT_EQ(f.h.Read("in/b.xls"), "second");
    EXPECT_EQ(f.h.Read("in/c.xls"), "third");
}

struct HostileCase {
    const char* name;
    // Name requested in the block.
    std::string storedAs;
    // Name the file must get inside the inbox folder.
    std::string expected;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileNamesTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileNamesTest, StayInTheInboxFolderUnderAPlainName)
{
    const HostileCase& c = GetParam();
    StoreFixture f;
    // With no subject or body file, the stored attachment is the only file in the tree.
    f.B().SubjectFileExt.clear();
    f.B().BodyFileExt.clear();
    f.Deliver("B\n" + kBlock + "*PresNa*;" + c.storedAs + "=att.bin", {{"att.bin", "payload"}});

    f.h.Run({f.S});

    // Listed from the test folder's root, so anything written outside in/ would show up here.
    EXPECT_EQ(f.h.Files(), std::vector<std::string>{"in/" + c.expected}) << "nothing outside the inbox";
    EXPECT_EQ(f.h.Read("in/" + c.expected), "payload");
    EXPECT_TRUE(f.h.Mailbox("pop.test")->messages.empty());
    // Only a changed name is logged, as one line calling the name unsafe.
    if (c.expected != c.storedAs) {
        const auto logged = f.h.host.Logged();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("Nem biztonságos fájlnév"), std::string::npos) << logged[0];
        // Control bytes from the name must not reach the log line.
        EXPECT_EQ(logged[0].find_first_of("\r\n\x01"), std::string::npos) << "the log line stays one line";
    }
}

// A name is cut to its last path part and its control bytes are dropped; one that leaves no usable
// name falls back to the base with .dat; VeryLong: 300 n plus .csv is 304 bytes, cut to 200 by
// keeping .csv and 196 n.
INSTANTIATE_TEST_SUITE_P(
    Names, HostileNamesTest,
    testing::Values(HostileCase{"Plain", "plain.txt", "plain.txt"},
                    HostileCase{"ParentFolders", "../../escape.txt", "escape.txt"},
                    HostileCase{"Absolute", "/etc/cron.d/job", "job"},
                    HostileCase{"OnlyDots", "..", "20240305_071502_1.dat"},
                    HostileCase{"TrailingSlash", "sub/", "20240305_071502_1.dat"},
                    HostileCase{"ControlCharacters",
                                "a\x01"
                                "b\x7F.txt",
                                "ab.txt"},
                    HostileCase{"Empty", "", "20240305_071502_1.dat"},
                    HostileCase{"VeryLong", std::string(300, 'n') + ".csv", std::string(196, 'n') + ".csv"}),
    [](const testing::TestParamInfo<HostileCase>& param) { return std::string(param.param.name); });

TEST(HostileNames, LongNameIsCutOnACharacterBoundary)
{
    StoreFixture f;
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";  // é
    f.Deliver("B\n" + kBlock + "*PresNa*;" + name + "=att.bin", {{"att.bin", "x"}});

    f.h.Run({f.S});

    const auto files = f.h.Files("in");
    // Subject, body and the named file.
    ASSERT_EQ(files.size(), 3u);
    // Sorted bytewise, the name starting with byte 0xC3 comes after the digit-led base names, so
    // it is last.
    const std::string& stored = files.back();
    EXPECT_EQ(stored.size(), 200u);
    // Cut to 200 bytes, the name keeps exactly 100 whole characters.
    EXPECT_EQ(stored, name.substr(0, 200));
}

TEST(Storing, ExistingFileIsNeverReplaced)
{
    StoreFixture f;
    f.h.dir.Write("in/Q3.xls", "older");
    // This name is taken, so the whole base moves to ~1.
    f.h.dir.Write("in/20240305_071502_1.sub", "a file from another cycle");
    f.Deliver("B\n" + kBlock + "*PresNa*;Q3.xls=att1.bin", {{"att1.bin", "newer"}});

    f.h.Run({f.S});

    EXPECT_EQ(f.h.Read("in/Q3.xls"), "older");
    // A clash adds ~1 before the extension: Q3.xls becomes Q3~1.xls, and the older file stays
    // untouched.
    EXPECT_EQ(f.h.Read("in/Q3~1.xls"), "newer");
    EXPECT_EQ(f.h.Read("in/20240305_071502_1.sub"), "a file from another cycle");
    EXPECT_EQ(f.h.Read("in/20240305_071502_1~1.sub"), "ORD-1");
    // The rename is logged with the taken path and the new one.
    EXPECT_TRUE(
        f.h.Logged("A(z) " + f.B().Dir + "/Q3.xls fájl már létezik, az új fájl neve: " + f.B().Dir + "/Q3~1.xls"));
}

TEST(Storing, AllFilesOfAMessageShareOneNumberedBase)
{
    // Only the body's name is taken, twice over: every file of the message
    // takes the first number free for all of them, so that no base holds
    // files of two messages.
    StoreFixture f;
    // The plain body name and its ~1 form are both taken, so the base moves to ~2 though the .sub
    // name was free at each step.
    f.h.dir.Write("in/20240305_071502_1.txt", "body of another message");
    f.h.dir.Write("in/20240305_071502_1~1.txt", "body of a third message");
    f.Deliver("B", {});

    f.h.Run({f.S});

    EXPECT_EQ(f.h.Files("in"), (std::vector<std::string>{"20240305_071502_1.txt", "20240305_071502_1~1.txt",
                                                         "20240305_071502_1~2.sub", "20240305_071502_1~2.txt"}));
    EXPECT_EQ(f.h.Read("in/20240305_071502_1~2.sub"), "ORD-1");
    // No rename line is logged for .sub, since its own first name was free.
    EXPECT_EQ(f.h.Logged("A(z) " + f.B().Dir + "/20240305_071502_1.sub fájl már létezik, az új fájl neve: " +
                         f.B().Dir + "/20240305_071502_1~2.sub"),
              false)
        << "a free name is not called taken";
    EXPECT_TRUE(f.h.Mailbox("pop.test")->messages.empty());
}

struct MaskCase {
    const char* name;
    std::string mask;
    std::vector<std::pair<std::string, std::string>> attachments;
    std::string logged;  // with %m for the mask and %t for the target
    std::string stored;  // the bytes stored under the rule's name; "" for none
};

void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.name;
}

class AttachmentMaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(AttachmentMaskTest, LogsAndStoresAsTheMaskFinds)
{
    const MaskCase& c = GetParam();
    StoreFixture f;
    f.B().Attachments = {{c.mask, "att"}};
    f.Deliver("B", c.attachments);

    f.h.Run({f.S});

    // Every rule here stores under the .att extension on the base of message 1.
    const std::string target = f.B().Dir + "/20240305_071502_1.att";
    std::string expected;
    // Expands %m to the mask and %t to the target; the ++at skips the placeholder's second
    // character.
    for (std::size_t at = 0; at < c.logged.size(); ++at) {
        if (c.logged.compare(at, 2, "%m") == 0) {
            expected += c.mask;
            ++at;
        } else if (c.logged.compare(at, 2, "%t") == 0) {
            expected += target;
            ++at;
        } else {
            expected += c.logged[at];
        }
    }
    // Either no log line at all or exactly one.
    EXPECT_EQ(f.h.host.Logged(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    if (c.stored.empty())
        EXPECT_FALSE(std::filesystem::exists(target));
    else
        EXPECT_EQ(f.h.Read("in/20240305_071502_1.att"), c.stored);
    EXPECT_TRUE(f.h.Mailbox("pop.test")->messages.empty()) << "mask messages do not stop storing";
}

// ExactlyOne shows matching ignores case, b.PDF fitting *.pdf; MalformedWithoutAttachments logs
// the no-match line, not the malformed one, when there is nothing to match.
INSTANTIATE_TEST_SUITE_P(
    Masks, AttachmentMaskTest,
    testing::Values(MaskCase{"ExactlyOne", "*.pdf", {{"a.txt", "t"}, {"b.PDF", "pdf"}}, "", "pdf"},
                    MaskCase{"Several",
                             "*.pdf",
                             {{"one.pdf", "1"}, {"two.pdf", "2"}},
                             "Több a %m maszknak megfelő is létezik! (%t)",
                             "1"},
                    MaskCase{"None", "*.pdf", {{"a.txt", "t"}}, "A %m maszknak megfelő nem létezik! (%t)", ""},
                    MaskCase{"Malformed", "[", {{"a.txt", "t"}}, "A %m maszk hibás! (%t)", ""},
                    MaskCase{"MalformedWithoutAttachments", "[", {}, "A %m maszknak megfelő nem létezik! (%t)", ""}),
    [](const testing::TestParamInfo<MaskCase>& param) { return std::string(param.param.name); });

// Fails the n-th write, flush, rename or file-system flush that storing makes.
class FailingOps final : public receive::StoreFileOps {
public:
    explicit FailingOps(int failAt) : failAt_(failAt) {}
    // Each override fails with its error code on the chosen call and otherwise defers to the base
    // operation.
    int Write(int fd, std::string_view bytes) override { return Next() ? ENOSPC : StoreFileOps::Write(fd, bytes); }
    int Sync(int fd) override { return Next() ? EIO : StoreFileOps::Sync(fd); }
    int Rename(const std::string& from, const std::string& to) override
    {
        return Next() ? EACCES : StoreFileOps::Rename(from, to);
    }
    int SyncFileSystem(const std::string& folder) override
    {
        return Next() ? EIO : StoreFileOps::SyncFileSystem(folder);
    }
    int Calls() const { return calls_; }

private:
    // Every call counts; with failAt 0 no count ever equals it, so nothing fails and Calls gives
    // the total.
    bool Next() { return ++calls_ == failAt_; }
    int failAt_;
    int calls_ = 0;
};

TEST(Storing, AFailureAtAnyStepLeavesTheMessageAndNoFinalFile)
{
    // Subject, body and three attachments: each written and named, then the
    // file system is flushed once before the deletion is committed.
    int steps = 0;
    {
        StoreFixture f;
        f.B().Attachments = {{"*.a", "a"}, {"*.b", "b"}, {"*.c", "c"}};
        f.Deliver("B", {{"1.a", "A"}, {"2.b", "B"}, {"3.c", "C"}});
        // A dry run with nothing failing counts the calls: 11 for these five files, the
        // file-system flush coming last.
        FailingOps counting(0);
        f.h.fileOps = &counting;
        f.h.Run({f.S});
        steps = counting.Calls();
        ASSERT_EQ(f.h.Files("in").size(), 5u);
    }
    ASSERT_EQ(steps, 11);
    // Each run fails one different call, from the first to the final flush.
    for (int failAt = 1; failAt <= steps; ++failAt) {
        SCOPED_TRACE("failing step " + std::to_string(failAt));
        StoreFixture f;
        f.B().Attachments = {{"*.a", "a"}, {"*.b", "b"}, {"*.c", "c"}};
        f.Deliver("B", {{"1.a", "A"}, {"2.b", "B"}, {"3.c", "C"}});
        // A second, unmatched mail shows that the cycle goes on and both mails stay.
        f.h.Mailbox("pop.test")->messages.push_back(MailText(kSender, "other", "not for us"));
        FailingOps failing(failAt);
        f.h.fileOps = &failing;

        f.h.Run({f.S});

        // A failed flush leaves the files named but not known to be on the
        // disk: nothing is deleted, and the message is stored again next time.
        const bool flush = failAt == steps;
        // Before the flush every file, final or temporary, is removed; after a failed flush the
        // five named files stay.
        EXPECT_EQ(f.h.Files().size(), flush ? 5u : 0u) << "no file, final or temporary, is left";
        EXPECT_EQ(f.h.Mailbox("pop.test")->messages.size(), 2u) << "the message stays on the server";
        if (flush) {
            // An empty journal shows that no deletion was recorded after the failed flush.
            EXPECT_TRUE(app::Journal(f.h.JournalPath()).Entries().empty());
        }
        const auto logged = f.h.host.Logged();
        ASSERT_EQ(logged.size(), 1u);
        // rfind from position 0 tests that the line starts with the inbox folder.
        EXPECT_EQ(logged[0].rfind("Objektum: " + f.B().Dir, 0), 0u) << "the log names the file or folder";
        EXPECT_NE(logged[0].find("; Műveleti hiba: "), std::string::npos) << logged[0];
        // The server is still reported done once, so the cycle ends normally.
        EXPECT_EQ(f.h.host.serverDone.size(), 1u) << "the cycle goes on";
    }
}

TEST(Storing, UnwritableFolderKeepsTheMessage)
{
    StoreFixture f;
    // A plain file at the inbox path makes creating the folder fail.
    f.h.dir.Write("in", "a file where the folder should be");
    f.Deliver("B", {});

    f.h.Run({f.S});

    EXPECT_EQ(f.h.Mailbox("pop.test")->messages.size(), 1u);
    EXPECT_EQ(f.h.host.Logged(),
              std::vector<std::string>{"Objektum: " + f.B().Dir + "; Műveleti hiba: A %1 könyvtár nem hozható létre!"})
        << "the log names the folder";
}

TEST(Storing, RefusedFullFetchStoresNothing)
{
    StoreFixture f;
    f.Deliver("B", {{"a.pdf", "x"}});
    // The full fetch of the delivered message is refused.
    f.h.Mailbox("pop.test")->failRetrieveOf = 1;

    f.h.Run({f.S});

    // The subject file is not written either, and the message stays on the server.
    EXPECT_TRUE(f.h.Files().empty()) << "not even the subject file";
    EXPECT_EQ(f.h.Mailbox("pop.test")->messages.size(), 1u);
}

}  // namespace
