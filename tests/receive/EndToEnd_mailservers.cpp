// End to end against the private Postfix and Dovecot of scripts/mailservers:
// mail for two inboxes and one foreign message is delivered over SMTP, then
// vendalorn-cli run --once receives it from one POP3 and one IMAP4 server.

#include "mail/LumoIMAP.h"
#include "mail/LumoMsg.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"
#include "qorvutils/IniHandlerEx.h"
#include "textcoders/IniCoder.h"

#include "MailServerEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::MailServerEnv;

class ReceiveEndToEnd : public testing::Test {
protected:
    // Skips the fixture unless the ctest mail-server fixture provides the environment. A random
    // tag per run keeps subjects from earlier runs from matching the inbox identifiers.
    void SetUp() override
    {
        if (!MailServerEnv::Available())
            GTEST_SKIP() << "the mail servers run only under ctest (fixture \"mailservers\")";
        env_ = std::make_unique<MailServerEnv>();
        tag_ = "r" + std::to_string(std::random_device{}() % 1000000);
        // The test runs alone: it starts from empty mailboxes.
        for (int user : {1, 2})
            EmptyMailbox(user);
    }

    // Messages in a user's mailbox, over POP3; all deleted first when asked.
    int Count(int user, bool deleteAll = false)
    {
        // Returns −1 when connecting or logging in fails, which WaitForCount treats as a mismatch
        // and retries.
        TLumoPOP pop;
        pop.Host = env_->Host();
        pop.Port = env_->Get("POP3_PORT");
        pop.UserId = env_->UserName(user);
        pop.UserPasswd = env_->Password(user);
        pop.Connect();
        if (pop.Failed() || !pop.Login())
            return -1;
        pop.Init();
        const int count = pop.MsgCount();
        // Under POP3, marked messages are removed only when the session ends, so the count
        // returned is the one before deleting and callers then wait for zero.
        if (deleteAll)
            for (std::uint16_t n = 1; n <= count; ++n)
                pop.DeleteMessage(n);
        pop.Disconnect();
        return count;
    }

    bool WaitForCount(int user, int expected)
    {
        // Polls every 100 ms for up to 30 s, because a message accepted over SMTP shows up in the
        // mailbox only after a delay.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (Count(user) == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void EmptyMailbox(int user)
    {
        // A failed ASSERT here returns only from this helper, so SetUp itself carries on
        // afterwards.
        Count(user, true);
        ASSERT_TRUE(WaitForCount(user, 0));
    }

    void Deliver(int user, const std::string& from, const std::string& subject, const std::vector<std::string>& text,
                 const std::vector<std::pair<std::string, std::string>>& files)
    {
        TLumoMsg message;
        message.From = from;
        message.SendTo = env_->Address(user);
        message.Subject = subject;
        message.Text = text;
        // Attachments are first written under attach/ in the temporary directory, because the
        // message takes them by file path.
        for (const auto& [name, bytes] : files)
            message.AttachedFiles.Add(dir_.Write("attach/" + name, bytes).string());
        TLumoSMTP smtp;
        smtp.Host = env_->Host();
        smtp.Port = env_->Get("SMTP_PORT");
        smtp.Connect();
        ASSERT_FALSE(smtp.Failed());
        // The server's last reply is printed when sending fails.
        ASSERT_TRUE(smtp.SendTheMessage(message)) << smtp.LastReplyText();
        smtp.Disconnect();
    }

    // A message as another mail program wrote it, delivered as it stands.
    void DeliverRaw(int user, const std::string& subject, const std::string& raw)
    {
        TLumoMsg message;
        message.From = env_->Address(3);
        message.SendTo = env_->Address(user);
        message.Subject = subject;
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Splits on '\n'; any text after the last newline is dropped, so raw messages must end
        // with one, as the builder in the second test's messages do.
        for (std::size_t end = raw.find('\n'); end != std::string::npos; start = end + 1, end = raw.find('\n', start))
            lines.push_back(raw.substr(start, end - start));
        message.RawMail = lines;
        TLumoSMTP smtp;
        smtp.Host = env_->Host();
        smtp.Port = env_->Get("SMTP_PORT");
        smtp.Connect();
        ASSERT_FALSE(smtp.Failed());
        ASSERT_TRUE(smtp.SendTheMessage(message)) << smtp.LastReplyText();
        smtp.Disconnect();
    }

    using Keys = std::map<std::string, std::string>;

    // An inbox takes messages whose Subject carries the prefix and this run's tag, stores .csv
    // attachments found by the mask *.csv, and starts Process without waiting for it.
    Keys InBox(const std::string& dir, const std::string& prefix) const
    {
        return {{"Dir", (dir_ / "work" / dir).string()},
                {"IdentFrom", "Subject"},
                {"IdentPrefix", prefix},
                {"IdentCoded", "None"},
                {"IdentIniKey", ""},
                {"IdentString", tag_},
                {"SubjectFileExt", "sub"},
                {"BodyFileExt", "txt"},
                {"AttachmentCount", "1"},
                {"Attachment1Name", "*.csv"},
                {"Attachment1Ext", "csv"},
                {"ProcessCount", "1"},
                {"Process1Name", Process()},
                {"Process1CallType", "NoWait"}};
    }

    // The process is record.sh with the started.txt path as its first argument, so the script can
    // append its command line to that file on each start.
    std::string Process() const
    {
        return (dir_ / "record.sh").string() + " " + (dir_ / "started.txt").string() + " -q";
    }

    // Server 1 reads over POP3 and server 2 over IMAP4, whose port still goes under the POP3Port
    // key. Mail matching no inbox is moved to foreign/ in per-month folders.
    void WriteSettings()
    {
        fs::create_directories(dir_ / "work");
        IniCoder coder("31740428");
        IniHandlerEx ini((dir_ / "work/Vendalorn.ini").string(), {ihoAllowNoFile, ihoUpperNames}, &coder, true);
        ini.SetValue("ConnStart", "AutoConn", "False");
        ini.SetValue("System", "ServerCount", "2");
        for (int s : {1, 2}) {
            const std::string section = "Server" + std::to_string(s);
            const Keys server = {
                {"Server", env_->Host()},
                {"Login", env_->UserName(s)},
                {"Password", env_->Password(s)},
                {"SenderAddr", env_->Address(s)},
                {"POP3Port", env_->Get(s == 1 ? "POP3_PORT" : "IMAP_PORT")},
                {"SMTPPort", env_->Get("SMTP_PORT")},
                {"IMAP4", s == 1 ? "False" : "True"},
                {"ForeignHanding", "MoveTo"},
                {"ForeignDirRoot", (dir_ / "work/foreign").string()},
                {"ForeignDirType", "Month"},
                {"InBoxCount", "1"},
                {"OutBoxCount", "0"},
            };
            for (const auto& [key, value] : server)
                ini.SetValue(section, key, value);
            for (const auto& [key, value] : InBox(s == 1 ? "in1" : "in2", s == 1 ? "ORD-" : "INV-"))
                ini.SetValue("InBox_" + std::to_string(s) + "_1", key, value);
        }
        ini.Save();
    }

    int RunOnce()
    {
        // timeout stops a hung run after 120 s. Output and errors go to cli.out for Diagnosis, and
        // VENDALORN_CLI is a string literal joined into the command.
        const std::string command =
            "cd '" + (dir_ / "work").string() + "' && timeout 120 '" VENDALORN_CLI "' run --once >cli.out 2>&1";
        return std::system(command.c_str());
    }

    // Collects the CLI output and its log, when present, for the assertion messages.
    std::string Diagnosis() const
    {
        std::string text;
        for (const char* name : {"work/cli.out", "work/Vendalorn.Log"})
            if (fs::exists(dir_ / name))
                text += std::string(name) + ":\n" + testsupport::TempDir::Read(dir_ / name) + "\n";
        return text;
    }

    testsupport::TempDir dir_;
    std::unique_ptr<MailServerEnv> env_;
    std::string tag_;
};

TEST_F(ReceiveEndToEnd, StoresBothInboxesCopiesForeignMailEmptiesTheMailboxesAndStartsTheProcessOnce)
{
    // The length is given explicitly because the bytes hold \x00, where a plain literal would end:
    // 11 + 2 + 3 + 2 + 3 = 21. The lone "." line here and the leading dot in the body exercise
    // SMTP dot handling.
    const std::string csv("id;amount\r\n1;\xFF\x00\x01\r\n.\r\n", 21);
    const std::string xls = "Q3 sheet \x01\x02\x03";
    Deliver(1, env_->Address(2), "ORD-" + tag_ + " order", {"Order body", ".dotted line"}, {{"orders.csv", csv}});
    Deliver(1, "Stranger <stranger@example.test>", "Hello " + tag_, {"not for an inbox"}, {{"note.txt", "note"}});
    // The line starting with %*!Vendalorn_Env!*% asks for att1.bin to be stored as Q3.xls; the
    // stored body is expected without it.
    Deliver(2, env_->Address(1), "INV-" + tag_, {"Invoice text", "%*!Vendalorn_Env!*%;*PresNa*;Q3.xls=att1.bin"},
            {{"att1.bin", xls}});
    ASSERT_TRUE(WaitForCount(1, 2));
    ASSERT_TRUE(WaitForCount(2, 1));
    // The script appends all its arguments to the file named first, so started.txt gets one line
    // per start.
    dir_.Write("record.sh", "#!/bin/sh\necho \"$@\" >> \"$1\"\n");
    fs::permissions(dir_ / "record.sh", fs::perms::owner_all);
    WriteSettings();

    ASSERT_EQ(RunOnce(), 0) << Diagnosis();

    // The POP3 server is listed first: the inbox message and the foreign one
    // take ordinals 1 and 2 in the order Postfix delivered them.
    const std::vector<std::string> in1 = testsupport::TempDir::FilesBelow(dir_ / "work/in1");
    ASSERT_EQ(in1.size(), 3u) << Diagnosis();
    // File names are yyyymmdd_hhmmss_N; the groups capture year, month and the message ordinal, 1
    // or 2.
    const std::regex named(R"((\d{4})(\d{2})\d{2}_\d{6}_([12])\.csv)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(in1[0], parts, named)) << in1[0];
    // base drops ".csv", and stamp also drops the ordinal digit, so every file of the run can be
    // named from stamp.
    const std::string base = in1[0].substr(0, in1[0].size() - 4);
    const std::string stamp = base.substr(0, base.size() - 1);
    EXPECT_EQ(in1, (std::vector<std::string>{base + ".csv", base + ".sub", base + ".txt"}));
    EXPECT_EQ(testsupport::TempDir::Read(dir_ / "work/in1" / (base + ".csv")), csv);
    EXPECT_EQ(testsupport::TempDir::Read(dir_ / "work/in1" / (base + ".sub")), "ORD-" + tag_ + " order");
    EXPECT_EQ(testsupport::TempDir::Read(dir_ / "work/in1" / (base + ".txt")), "Order body\r\n.dotted line\r\n");

    // The foreign message holds whichever ordinal the inbox message did not take.
    const std::string foreignOrdinal = parts[3] == "1" ? "2" : "1";
    const std::string eml = std::string(parts[1]) + "/" + std::string(parts[2]) + "/" + stamp + foreignOrdinal + ".eml";
    ASSERT_EQ(testsupport::TempDir::FilesBelow(dir_ / "work/foreign"), std::vector<std::string>{eml}) << Diagnosis();
    TLumoMsg copy;
    copy.SetRawMailText(testsupport::TempDir::Read(dir_ / "work/foreign" / eml));
    EXPECT_EQ(copy.Subject, "Hello " + tag_);
    ASSERT_EQ(copy.AttachedFiles.Count(), 1);
    EXPECT_EQ(copy.AttachedFiles.Items(0).Body, "note");

    // Server 2 is handled after server 1's two messages, so its one message is ordinal 3 under the
    // same stamp. Its attachment appears only under the preserved name Q3.xls.
    EXPECT_EQ(testsupport::TempDir::FilesBelow(dir_ / "work/in2"),
              (std::vector<std::string>{stamp + "3.sub", stamp + "3.txt", "Q3.xls"}));
    EXPECT_EQ(testsupport::TempDir::Read(dir_ / "work/in2/Q3.xls"), xls);
    EXPECT_EQ(testsupport::TempDir::Read(dir_ / "work/in2" / (stamp + "3.txt")), "Invoice text\r\n");

    EXPECT_TRUE(WaitForCount(1, 0)) << "the POP3 mailbox is emptied";
    EXPECT_TRUE(WaitForCount(2, 0)) << "the IMAP4 mailbox is emptied";

    const fs::path started = dir_ / "started.txt";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The process is started with NoWait and may still be running after the CLI exits, so the file
    // is awaited for up to 20 s.
    while (!fs::exists(started) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a second start to show
    // Exactly one line shows the process started once, with started.txt and -q as its arguments.
    EXPECT_EQ(testsupport::TempDir::Read(started), started.string() + " -q\n");
}

// Names and bytes as Python scripts, JavaMail and mutt write them: an RFC 2231
// name in encoded pieces and a quoted-printable CSV holding "_" and a lone
// =0A. The first is chosen by its mask (so the name must keep its
// extension), the second is stored under its own name through the
// preserved-names block (so the name must come out exactly).
TEST_F(ReceiveEndToEnd, StoresRfc2231NamedQuotedPrintableAttachmentsWithTheirExactBytes)
{
    // Holds "_", which the header Q encoding would read as a space, and a lone \n that must come
    // through from the =0A below.
    const std::string csv = "id_1;n\xC3\xA9v\r\nid_2;lf\nonly\r\n";
    const std::string name = "\xC5\x91szi_lelt\xC3\xA1r.csv";
    // Builds the whole raw message. The CSV part ends with a soft line break ("=" at line end),
    // which decoding must join without adding bytes.
    const auto message = [&](const std::string& subject, const std::string& text) {
        return "From: " + env_->Address(3) + "\nTo: someone@example.test\nSubject: " + subject +
               "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"===============42==\"\n\n"
               "--===============42==\nContent-Type: text/plain; charset=\"utf-8\"\n"
               "Content-Transfer-Encoding: 7bit\n\n" +
               text +
               "\n"
               "--===============42==\nContent-Type: text/csv; charset=\"utf-8\"\n"
               "Content-Transfer-Encoding: quoted-printable\n"
               "Content-Disposition: attachment;\n filename*0*=utf-8''%C5%91szi_lelt;\n filename*1*=%C3%A1r.csv\n\n"
               "id_1;n=C3=A9v=0D=0Aid_2;lf=0Aonly=0D=\n=0A\n--===============42==--\n";
    };
    DeliverRaw(1, "ORD-" + tag_, message("ORD-" + tag_, "by mask"));
    // Inbox 2 stores the attachment under name through the preserved-names line, while inbox 1
    // finds it only by the *.csv mask.
    DeliverRaw(2, "INV-" + tag_, message("INV-" + tag_, "%*!Vendalorn_Env!*%;*PresNa*;" + name + "=" + name));
    ASSERT_TRUE(WaitForCount(1, 1));
    ASSERT_TRUE(WaitForCount(2, 1));
    // An empty script is enough, since this test does not check process starts.
    dir_.Write("record.sh", "#!/bin/sh\n");
    fs::permissions(dir_ / "record.sh", fs::perms::owner_all);
    WriteSettings();

    ASSERT_EQ(RunOnce(), 0) << Diagnosis();

    const std::vector<std::string> in1 = testsupport::TempDir::FilesBelow(dir_ / "work/in1");
    ASSERT_EQ(in1.size(), 3u) << Diagnosis();
    // in1[0] is taken as the attachment, and its bytes must match the CSV exactly.
    EXPECT_EQ(testsupport::TempDir::Read(dir_ / "work/in1" / in1[0]), csv) << in1[0];
    const std::vector<std::string> in2 = testsupport::TempDir::FilesBelow(dir_ / "work/in2");
    ASSERT_EQ(in2.size(), 3u) << Diagnosis();
    EXPECT_EQ(testsupport::TempDir::Read(dir_ / "work/in2" / name), csv) << Diagnosis();
    EXPECT_TRUE(WaitForCount(1, 0));
    EXPECT_TRUE(WaitForCount(2, 0));
}

}  // namespace
