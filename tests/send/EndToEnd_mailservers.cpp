// End to end against the private Postfix and Dovecot of scripts/mailservers:
// vendalorn-cli run --once sends three outbox files, and the messages are
// fetched back over POP3 and compared with what the files describe.

#include "mail/LumoPOP3.h"
#include "qorvutils/IniHandlerEx.h"
#include "textcoders/IniCoder.h"

#include "MailServerEnv.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::MailServerEnv;

// A fixed seed makes the bytes the same on every run. Masking to 0xff covers every byte value, so
// attachments include zero and high bytes.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// The settings of one outbox, every required key present.
using Keys = std::map<std::string, std::string>;

// Every key in the list is present but empty, and Dir, OkMoveToDir and OkMoveDirRoot are filled
// in. Each outbox then overrides what it needs with insert_or_assign; the source and rename keys
// are always added by the test itself.
Keys OutBoxKeys(const std::string& dir, const std::string& okRoot)
{
    Keys keys;
    for (const char* key :
         {"TargetSrcIniKey", "Target", "SubjectExt", "SubjectSrcIniKey", "Subject", "SubjectSep", "SubjectPrefix",
          "SubjectIniKey", "BodyExt", "BodySrcIniKey", "Body", "BodySep", "BodyPrefix", "BodyIniKey", "ErrMoveDirRoot"})
        keys[key] = "";
    keys["Dir"] = dir;
    keys["OkMoveToDir"] = "True";
    keys["OkMoveDirRoot"] = okRoot;
    return keys;
}

class SendEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        // Skips unless the mail servers of the ctest fixture are running.
        if (!MailServerEnv::Available())
            GTEST_SKIP() << "the mail servers run only under ctest (fixture \"mailservers\")";
        env_ = std::make_unique<MailServerEnv>();
        // A random tag is placed in every subject, so FetchMine can pick this run's messages out
        // of a shared mailbox.
        tag_ = "e2e" + std::to_string(std::random_device{}() % 1000000);
    }

    void WriteSettings(const std::vector<Keys>& outBoxes)
    {
        fs::create_directories(dir_ / "work");
        IniCoder coder("31740428");
        // The settings file is written in work/ through an IniCoder with this key. The sections
        // are System, Server1 and OutBox_1_<n>, where n counts from 1, and nothing reaches the
        // disk until Save.
        IniHandlerEx ini((dir_ / "work/Vendalorn.ini").string(), {ihoAllowNoFile, ihoUpperNames}, &coder, true);
        ini.SetValue("ConnStart", "AutoConn", "False");
        ini.SetValue("System", "ServerCount", "1");
        // POP3 logs in as user 2, the recipient, while the sender address is user 1.
        const Keys server = {
            {"Server", env_->Host()},
            {"Login", env_->UserName(2)},
            {"Password", env_->Password(2)},
            {"SenderAddr", env_->Address(1)},
            {"POP3Port", env_->Get("POP3_PORT")},
            {"SMTPPort", env_->Get("SMTP_PORT")},
            {"ForeignHanding", "None"},
            {"ForeignDirRoot", ""},
            {"OutBoxCount", std::to_string(outBoxes.size())},
        };
        for (const auto& [key, value] : server)
            ini.SetValue("Server1", key, value);
        for (std::size_t n = 0; n < outBoxes.size(); ++n)
            for (const auto& [key, value] : outBoxes[n])
                ini.SetValue("OutBox_1_" + std::to_string(n + 1), key, value);
        ini.Save();
    }

    int RunOnce()
    {
        // Runs from work/ with a 120-second limit, and the output goes to cli.out for failure
        // messages. std::system returns 0 only when the command exits with status 0.
        const std::string command =
            "cd '" + (dir_ / "work").string() + "' && timeout 120 '" VENDALORN_CLI "' run --once >cli.out 2>&1";
        return std::system(command.c_str());
    }

    // The messages of this test in the recipient's mailbox, fetched and then
    // deleted, so other tests find the mailbox as they left it.
    std::vector<TLumoMsg> FetchMine(std::size_t expected)
    {
        std::vector<TLumoMsg> mine;
        // Delivery can lag behind the run, so the mailbox is polled for up to 30 seconds,
        // reconnecting and rescanning every message in each round.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            mine.clear();
            TLumoPOP pop;
            pop.Host = env_->Host();
            pop.Port = env_->Get("POP3_PORT");
            pop.UserId = env_->UserName(2);
            pop.UserPasswd = env_->Password(2);
            pop.Connect();
            // A connection or login failure stops polling and returns whatever was collected.
            if (pop.Failed() || !pop.Login())
                break;
            pop.Init();
            std::vector<std::uint16_t> numbers;
            // Message numbers start at 1. Only the numbers of this run's messages are kept, so
            // only those are deleted.
            for (std::uint16_t n = 1; n <= pop.MsgCount(); ++n) {
                TLumoMsg message;
                if (pop.RetrieveMessage(n, message) && message.Subject.find(tag_) != std::string::npos) {
                    mine.push_back(std::move(message));
                    numbers.push_back(n);
                }
            }
            // Deletion happens only once enough messages are found. A partial find is left in
            // place and scanned again after 200 ms. On timeout the last partial set is returned
            // without deleting anything.
            if (mine.size() >= expected) {
                for (std::uint16_t n : numbers)
                    pop.DeleteMessage(n);
                pop.Disconnect();
                return mine;
            }
            pop.Disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return mine;
    }

    // Returns a pointer into messages, so the vector must outlive its use; the first subject
    // containing part wins.
    const TLumoMsg* BySubject(const std::vector<TLumoMsg>& messages, const std::string& part)
    {
        for (const TLumoMsg& message : messages)
            if (message.Subject.find(part) != std::string::npos)
                return &message;
        return nullptr;
    }

    // A file of the test folder, or "" when there is none (for failure messages).
    std::string TempDirRead(const std::string& name) const
    {
        return fs::exists(dir_ / name) ? testsupport::TempDir::Read(dir_ / name) : std::string();
    }

    testsupport::TempDir dir_;
    std::unique_ptr<MailServerEnv> env_;
    std::string tag_;
};

TEST_F(SendEndToEnd, ThreeOutboxFilesArriveAndTheirGroupsLandRenamedInTheSuccessFolder)
{
    const std::string to = env_->Address(2);
    const std::string ok = (dir_ / "ok").string();
    // The PDF header followed by 2000 random bytes, and 70000 random bytes, check that both
    // attachments arrive byte for byte.
    const std::string pdf = "%PDF-1.4 " + RandomBytes(2000, 3);
    const std::string bin = RandomBytes(70000, 9);

    // 1: recipient, subject and body from companion text files.
    dir_.Write("out1/order17.txt", to + "\r\n");
    dir_.Write("out1/order17.sub", "Companions " + tag_ + "\r\n");
    // The line beginning with a dot checks that such a line survives sending and comes back
    // unchanged.
    dir_.Write("out1/order17.body", "Body from a companion file.\r\n.a line with a leading dot\r\n");
    Keys companions = OutBoxKeys((dir_ / "out1").string(), ok);
    companions.insert_or_assign("TargetSource", "TEXT");
    companions.insert_or_assign("TargetExt", "txt");
    companions.insert_or_assign("SubjectSource", "TEXT");
    companions.insert_or_assign("SubjectExt", "sub");
    companions.insert_or_assign("BodySource", "TEXT");
    companions.insert_or_assign("BodyExt", "body");
    companions.insert_or_assign("RenameCount", "3");
    // On success, each companion file is renamed by its extension: txt to snt, sub to sok and body
    // to bok.
    for (const auto& [k, from, toOk] : {std::tuple{1, "txt", "snt"}, {2, "sub", "sok"}, {3, "body", "bok"}}) {
        companions.insert_or_assign("Rename" + std::to_string(k) + "From", from);
        companions.insert_or_assign("Rename" + std::to_string(k) + "ToOk", toOk);
        companions.insert_or_assign("Rename" + std::to_string(k) + "ToErr", "err");
    }

    // 2: everything from the TEXTTAB data file that is the outgoing file itself.
    dir_.Write("out2/order18.tab", "TO\tNAME\tCITY\r\n" + to + "\tSmith\tBudapest\r\n");
    Keys table = OutBoxKeys((dir_ / "out2").string(), ok);
    table.insert_or_assign("TargetSource", "TEXTTAB");
    table.insert_or_assign("TargetExt", "tab");
    table.insert_or_assign("Target", "TO");
    table.insert_or_assign("SubjectSource", "TEXTTAB");
    table.insert_or_assign("SubjectExt", "tab");
    table.insert_or_assign("Subject", "NAME;CITY");
    table.insert_or_assign("SubjectInsertFieldNames", "True");
    table.insert_or_assign("SubjectSep", ", ");
    table.insert_or_assign("SubjectPrefix", "Table " + tag_ + " ");
    table.insert_or_assign("Body", "Order from a data file.");
    table.insert_or_assign("RenameCount", "1");
    table.insert_or_assign("Rename1From", "tab");
    table.insert_or_assign("Rename1ToOk", "tok");
    table.insert_or_assign("Rename1ToErr", "ter");

    // 3: two attachments under configured names, with preserved names, text in Base64.
    dir_.Write("out3/order19.txt", to);
    dir_.Write("out3/order19.pdf", pdf);
    dir_.Write("out3/order19.bin", bin);
    Keys attached = OutBoxKeys((dir_ / "out3").string(), ok);
    // With preserved names, the attachments are sent under the configured names. The body's last
    // line maps each original file name to its sent name.
    attached.insert_or_assign("PreservFileName", "True");
    attached.insert_or_assign("TargetSource", "TEXT");
    attached.insert_or_assign("TargetExt", "txt");
    attached.insert_or_assign("Subject", "Attachments " + tag_);
    attached.insert_or_assign("Body", "Two files attached.");
    attached.insert_or_assign("TextB64", "True");
    attached.insert_or_assign("AttachmentCount", "2");
    attached.insert_or_assign("Attachment1Name", "report.pdf");
    attached.insert_or_assign("Attachment1Ext", "pdf");
    attached.insert_or_assign("Attachment2Name", "data.bin");
    attached.insert_or_assign("Attachment2Ext", "bin");
    attached.insert_or_assign("RenameCount", "1");
    attached.insert_or_assign("Rename1From", "txt");
    attached.insert_or_assign("Rename1ToOk", "snt");
    attached.insert_or_assign("Rename1ToErr", "err");
    // Day places this outbox's files in a yyyy/mm/dd subfolder of ok, checked below.
    attached.insert_or_assign("OkMoveDirType", "Day");

    WriteSettings({companions, table, attached});
    ASSERT_EQ(RunOnce(), 0) << TempDirRead("work/cli.out");

    const std::vector<TLumoMsg> mine = FetchMine(3);
    ASSERT_EQ(mine.size(), 3u) << TempDirRead("work/cli.out") << TempDirRead("work/Vendalorn.Log");

    const TLumoMsg* first = BySubject(mine, "Companions " + tag_);
    ASSERT_NE(first, nullptr);
    EXPECT_THAT(first->SendTo, HasSubstr(to));
    EXPECT_THAT(first->From, HasSubstr(env_->Address(1)));
    EXPECT_THAT(first->Text, testing::IsSupersetOf({"Body from a companion file.", ".a line with a leading dot"}));

    const TLumoMsg* second = BySubject(mine, "Table " + tag_);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Subject, "Table " + tag_ + " NAME=Smith, CITY=Budapest");
    EXPECT_THAT(second->SendTo, HasSubstr(to));
    EXPECT_THAT(second->Text, testing::Contains("Order from a data file."));

    const TLumoMsg* third = BySubject(mine, "Attachments " + tag_);
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(third->AttachedFiles.Count(), 2);
    EXPECT_EQ(third->AttachedFiles.Items(0).FileName, "report.pdf");
    EXPECT_EQ(third->AttachedFiles.Items(0).Body, pdf);
    EXPECT_EQ(third->AttachedFiles.Items(1).FileName, "data.bin");
    EXPECT_EQ(third->AttachedFiles.Items(1).Body, bin);
    ASSERT_FALSE(third->Text.empty());
    EXPECT_EQ(third->Text.front(), "Two files attached.");
    EXPECT_EQ(third->Text.back(), "%*!Vendalorn_Env!*%;*PresNa*;order19.pdf=report.pdf;order19.bin=data.bin");

    // Every outbox folder must be empty afterwards.
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out1"), ElementsAre());
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out2"), ElementsAre());
    EXPECT_THAT(testsupport::TempDir::FilesBelow(dir_.Path() / "out3"), ElementsAre());
    std::vector<std::string> landed = testsupport::TempDir::FilesBelow(dir_.Path() / "ok");
    // Outboxes 1 and 2 have no OkMoveDirType, so their files land directly under ok.
    EXPECT_THAT(landed, testing::IsSupersetOf({"order17.bok", "order17.snt", "order17.sok", "order18.tok"}));
    const auto day = std::find_if(landed.begin(), landed.end(),
                                  [](const std::string& name) { return name.ends_with("/order19.snt"); });
    ASSERT_NE(day, landed.end()) << testing::PrintToString(landed);
    // Strips the file name to get the day folder, whose length must match the eleven characters of
    // yyyy/mm/dd/.
    const std::string dayFolder = day->substr(0, day->size() - std::string("order19.snt").size());
    EXPECT_EQ(dayFolder.size(), std::string("yyyy/mm/dd/").size());
    EXPECT_THAT(landed, testing::IsSupersetOf({dayFolder + "order19.bin", dayFolder + "order19.pdf"}));
    // Three files from out1, one from out2, and three from out3 (snt, pdf and bin) make seven.
    EXPECT_EQ(landed.size(), 7u);
    // A clean run is expected to leave no Vendalorn.Log.
    EXPECT_FALSE(fs::exists(dir_ / "work/Vendalorn.Log")) << TempDirRead("work/Vendalorn.Log");
}

}  // namespace
