// End to end over TLS: vendalorn-cli run --once against the private Dovecot
// and Postfix with servers that receive and send over every TLS route
// (STARTTLS and implicit TLS for POP3, IMAP4 and SMTP); an untrusted
// certificate stops the connection with a log line; checks switched off
// log a warning at every connection; the trace of a cycle shows its dialogue
// without secrets or message text; check --connect reports the certificates
// and what a cycle would do, and changes nothing. Only test user 3's mailbox is used, and
// only the messages carrying this test's tag are touched.

#include "app/Json.h"
#include "mail/LumoMsg.h"
#include "mail/LumoPOP3.h"
#include "mail/LumoSMTP.h"
#include "qorvutils/IniHandlerEx.h"
#include "textcoders/IniCoder.h"

#include "AgentCli.h"
#include "MailServerEnv.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::MailServerEnv;
using testsupport::TempDir;
using Keys = std::map<std::string, std::string>;

constexpr int kUser = 3;

// Sorted file names of a folder; a folder that does not exist gives an empty list instead of
// throwing.
std::vector<std::string> Files(const fs::path& dir)
{
    std::vector<std::string> names;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TlsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MailServerEnv::Available())
            GTEST_SKIP() << "the mail servers run only under ctest (fixture \"mailservers\")";
        env_ = std::make_unique<MailServerEnv>();
        // A random number up to six digits that goes into every subject this test sends. Mine()
        // keys on it, so messages of other runs or tests in the same mailbox are never counted or
        // deleted.
        tag_ = "tls" + std::to_string(std::random_device{}() % 1000000);
        // work holds the settings file and the command's output files; AgentCli runs the command
        // in that folder.
        fs::create_directories(dir_.Path() / "work");
    }

    void TearDown() override
    {
        // env_ stays null when SetUp skipped the test, and then there is no server to clean up.
        if (env_)
            TakeMine();  // nothing of this test stays in the mailbox, whatever happened
    }

    // A message into user 3's mailbox over plain SMTP.
    void Deliver(const std::string& subject)
    {
        // Sent from user 1 through the plain SMTP port without signing in. The ASSERTs here end
        // only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        TLumoMsg message;
        message.From = env_->Address(1);
        message.SendTo = env_->Address(kUser);
        message.Subject = subject;
        message.Text = {"Delivered for " + subject};
        TLumoSMTP smtp;
        smtp.Host = env_->Host();
        smtp.Port = env_->Get("SMTP_PORT");
        smtp.Connect();
        ASSERT_FALSE(smtp.Failed());
        ASSERT_TRUE(smtp.SendTheMessage(message));
        smtp.Disconnect();
    }

    // The subjects of this test's messages in the mailbox; they are deleted when asked.
    std::vector<std::string> Mine(bool take = false)
    {
        // Read over plain POP3 with the test user's password. A failed sign-in yields the one
        // entry "(cannot log in)", which no expected list contains, so comparisons with it fail.
        TLumoPOP pop;
        pop.Host = env_->Host();
        pop.Port = env_->Get("POP3_PORT");
        pop.UserId = env_->UserName(kUser);
        pop.UserPasswd = env_->Password(kUser);
        pop.SetTimeout(20s);
        pop.Connect();
        if (pop.Failed() || !pop.Login())
            return {"(cannot log in)"};
        pop.Init();
        TLumoMsgList headers;
        pop.RetrieveAllMessagesOnlyHeaders(headers);
        std::vector<std::string> subjects;
        for (int i = 0; i < headers.Count(); ++i) {
            const std::string& subject = headers.Items(i).Subject;
            if (subject.find(tag_) == std::string::npos)
                continue;
            subjects.push_back(subject);
            // POP3 numbers messages from 1, so header i is message i + 1.
            if (take)
                pop.DeleteMessage(static_cast<std::uint16_t>(i + 1));
        }
        pop.Disconnect();
        // Sorted so the result can be compared with a sorted expected list regardless of server
        // order.
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    std::vector<std::string> TakeMine() { return Mine(true); }

    // Waits until this test's messages in the mailbox are exactly these.
    bool WaitForMine(std::vector<std::string> expected)
    {
        // The comparison is exact, so an extra tagged message fails the wait as well as a missing
        // one. Polls every 100 ms for up to 30 s.
        std::sort(expected.begin(), expected.end());
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            if (Mine() == expected)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // One server: receiving and sending routes, the inbox for messages whose
    // subject starts with prefix + tag, and an outbox when outFile is given.
    struct Server {
        // true reads with IMAP4, false with POP3.
        bool imap;
        // The port fields name environment keys such as "IMAPS_PORT", and env_->Get turns them
        // into numbers; the TLS fields go verbatim into ReceiveTLS and SendTLS, so a misspelt
        // value reaches the program as it is.
        const char* receivePort;
        const char* receiveTls;
        const char* sendPort;
        const char* sendTls;
        // Written as SMTPNeedChkLogin: whether sending signs in.
        bool login;
        // IdentPrefix of the inbox; with IdentString set to the tag, it picks this server's
        // messages.
        std::string prefix;
        std::string outSubject;  // empty: no outbox
    };

    // trust: keys of each server section beside (or instead of) the usual ones.
    void WriteSettings(const std::vector<Server>& servers, const Keys& trust)
    {
        IniCoder coder("31740428");
        // The settings file is written through coder, so the program reads it as an encoded file
        // like the one it keeps.
        IniHandlerEx ini((dir_.Path() / "work/Vendalorn.ini").string(), {ihoAllowNoFile, ihoUpperNames}, &coder, true);
        ini.SetValue("ConnStart", "AutoConn", "False");
        ini.SetValue("System", "ServerCount", std::to_string(servers.size()));
        for (std::size_t s = 1; s <= servers.size(); ++s) {
            const Server& server = servers[s - 1];
            const std::string n = std::to_string(s);
            Keys keys = {
                {"Server", env_->Host()},
                {"Login", env_->UserName(kUser)},
                {"Password", env_->Password(kUser)},
                {"SenderAddr", env_->Address(kUser)},
                {"POP3Port", env_->Get(server.receivePort)},
                {"SMTPPort", env_->Get(server.sendPort)},
                {"IMAP4", server.imap ? "True" : "False"},
                {"SMTPNeedChkLogin", server.login ? "True" : "False"},
                {"ReceiveTLS", server.receiveTls},
                {"SendTLS", server.sendTls},
                {"ForeignHanding", "None"},
                {"ForeignDirRoot", ""},
                {"InBoxCount", "1"},
                {"OutBoxCount", server.outSubject.empty() ? "0" : "1"},
            };
            // trust is applied last, so it can replace the usual keys as well as add to them: a
            // wrong Password, or a blank TLSCAFile.
            for (const auto& [key, value] : trust)
                keys[key] = value;
            for (const auto& [key, value] : keys)
                ini.SetValue("Server" + n, key, value);
            // A message whose subject does not match goes to no inbox; with ForeignHanding None it
            // is left on the server, as the check --connect test expects for its X- message.
            const Keys inBox = {{"Dir", (dir_.Path() / ("in" + n)).string()},
                                {"IdentPrefix", server.prefix},
                                {"IdentIniKey", ""},
                                {"IdentString", tag_},
                                {"SubjectFileExt", "sub"},
                                {"BodyFileExt", "txt"}};
            for (const auto& [key, value] : inBox)
                ini.SetValue("InBox_" + n + "_1", key, value);
            if (server.outSubject.empty())
                continue;
            Keys outBox;
            // Every other outbox key is written empty, so only the fixed target, subject and body
            // below decide the mail.
            for (const char* key :
                 {"TargetSrcIniKey", "SubjectExt", "SubjectSrcIniKey", "SubjectSep", "SubjectPrefix", "SubjectIniKey",
                  "BodyExt", "BodySrcIniKey", "BodySep", "BodyPrefix", "BodyIniKey", "ErrMoveDirRoot"})
                outBox[key] = "";
            outBox["Dir"] = (dir_.Path() / ("out" + n)).string();
            outBox["TargetExt"] = "dat";
            outBox["Target"] = env_->Address(kUser);
            outBox["Subject"] = server.outSubject;
            outBox["Body"] = "Sent over " + std::string(server.sendTls);
            // After a successful send the file moves to sentN, which is how the tests tell a sent
            // file from one still waiting in outN.
            outBox["OkMoveToDir"] = "True";
            outBox["OkMoveDirRoot"] = (dir_.Path() / ("sent" + n)).string();
            for (const auto& [key, value] : outBox)
                ini.SetValue("OutBox_" + n + "_1", key, value);
            // One file per outbox, written only when the server has an outbox.
            dir_.Write("out" + n + "/file" + n + ".dat", "payload " + n);
        }
        ini.Save();
    }

    // The exit status: 0 when the cycle logged nothing, 1 when it logged an
    // error, 3 when it logged only warnings. Standard error goes to cli.err.
    int RunOnce(const std::string& options = "") const { return cli_.Run("run --once " + options); }
    std::string Log() const { return cli_.Log(); }
    std::string Diagnosis() const { return cli_.Diagnosis(); }

    // vendalorn-cli check --connect --json in the agent folder: the exit
    // status and the parsed report.
    std::pair<int, app::JsonValue> CheckConnect()
    {
        const int status = cli_.Run("check --connect --json");
        // An unparsable output is recorded as a failure, and the empty JsonValue returned lets the
        // test go on to its own checks.
        const std::optional<app::JsonValue> report = app::ParseJson(cli_.Output());
        EXPECT_TRUE(report) << Diagnosis();
        return {status, report.value_or(app::JsonValue())};
    }

    // Every file below the test folder with its bytes, but for what the
    // commands print.
    std::map<std::string, std::string> Snapshot() const
    {
        // Files directly in work are left out, as the command writes its output and log there; the
        // settings file is added back, so a changed ini still shows.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.Path()))
            if (entry.is_regular_file() && entry.path().parent_path().filename() != "work")
                files[entry.path().string()] = TempDir::Read(entry.path());
        files["work/Vendalorn.ini"] = TempDir::Read(dir_.Path() / "work/Vendalorn.ini");
        return files;
    }

    Keys TrustedThroughTheCaFile() const { return {{"TLSCAFile", env_->Get("CA_FILE")}}; }

    TempDir dir_;
    // dir_ is declared above cli_ and is therefore constructed first, so its path exists when cli_
    // is built from it.
    AgentCli cli_{dir_.Path() / "work"};
    std::unique_ptr<MailServerEnv> env_;
    std::string tag_;
};

TEST_F(TlsEndToEnd, ReceivesAndSendsOverEveryTlsRoute)
{
    // All four messages are in the mailbox before the settings exist, so the single cycle below
    // finds every one.
    for (int k = 1; k <= 4; ++k)
        ASSERT_NO_FATAL_FAILURE(Deliver("R" + std::to_string(k) + "-" + tag_));
    ASSERT_TRUE(WaitForMine({"R1-" + tag_, "R2-" + tag_, "R3-" + tag_, "R4-" + tag_}));
    // Four servers covering STARTTLS and implicit TLS for POP3, IMAP4 and SMTP. Server 3 sends
    // with STARTTLS on the plain SMTP port without signing in; server 4 has no outbox.
    WriteSettings({{false, "POP3_PORT", "STARTTLS", "SUBMISSION_PORT", "STARTTLS", true, "R1-", "S1-" + tag_},
                   {true, "IMAPS_PORT", "TLS", "SMTPS_PORT", "TLS", true, "R2-", "S2-" + tag_},
                   {false, "POP3S_PORT", "TLS", "SMTP_PORT", "STARTTLS", false, "R3-", "S3-" + tag_},
                   {true, "IMAP_PORT", "STARTTLS", "SMTPS_PORT", "TLS", true, "R4-", ""}},
                  TrustedThroughTheCaFile());

    ASSERT_EQ(RunOnce(), 0) << Diagnosis();

    for (int k = 1; k <= 4; ++k) {
        const std::string n = std::to_string(k);
        const std::vector<std::string> stored = Files(dir_.Path() / ("in" + n));
        // Two files per stored message, a subject file and a body file; stored[0] relies on the
        // .sub file sorting before the .txt file.
        ASSERT_EQ(stored.size(), 2u) << "inbox " << n << "\n" << Diagnosis();
        EXPECT_EQ(TempDir::Read(dir_.Path() / ("in" + n) / stored[0]), "R" + n + "-" + tag_);
        // Server 4 has no outbox, so there are no out4 or sent4 folders to check.
        if (k < 4) {
            EXPECT_THAT(Files(dir_.Path() / ("out" + n)), ::testing::IsEmpty()) << Diagnosis();
            EXPECT_EQ(Files(dir_.Path() / ("sent" + n)), std::vector<std::string>{"file" + n + ".dat"});
        }
    }
    EXPECT_TRUE(WaitForMine({"S1-" + tag_, "S2-" + tag_, "S3-" + tag_})) << Diagnosis();
    // A clean cycle writes no TLS line at all, neither an error nor a warning.
    EXPECT_THAT(Log(), ::testing::Not(HasSubstr("TLS"))) << Log();
}

TEST_F(TlsEndToEnd, UntrustedCertificateEndsTheConnectionsWithTheReasonInTheLog)
{
    ASSERT_NO_FATAL_FAILURE(Deliver("R1-" + tag_));
    ASSERT_TRUE(WaitForMine({"R1-" + tag_}));
    // No trust keys and no TLSCAFile, so the servers' self-signed certificate cannot be verified.
    WriteSettings({{false, "POP3S_PORT", "TLS", "SUBMISSION_PORT", "STARTTLS", true, "R1-", "S1-" + tag_}}, {});

    // The refusal is an error in the log, so the exit status is 1.
    ASSERT_EQ(RunOnce(), 1) << Diagnosis();

    const std::string log = Log();
    for (const char* port : {"POP3S_PORT", "SUBMISSION_PORT"})
        EXPECT_THAT(log, HasSubstr("TLS error: the certificate of " + env_->Host() + ":" + env_->Get(port) +
                                   " was refused (self-signed certificate)"));
    EXPECT_THAT(Files(dir_.Path() / "in1"), ::testing::IsEmpty());
    EXPECT_EQ(Files(dir_.Path() / "out1"), std::vector<std::string>{"file1.dat"})
        << "the file waits for the next cycle";
    // Nothing is fetched or deleted when the connection never gets past the handshake.
    EXPECT_EQ(Mine(), std::vector<std::string>{"R1-" + tag_}) << "the message stays on the server";
}

TEST_F(TlsEndToEnd, ChecksSwitchedOffWorkAndWarnAtEveryConnection)
{
    ASSERT_NO_FATAL_FAILURE(Deliver("R1-" + tag_));
    ASSERT_TRUE(WaitForMine({"R1-" + tag_}));
    WriteSettings({{true, "IMAPS_PORT", "TLS", "SMTPS_PORT", "TLS", true, "R1-", "S1-" + tag_}},
                  {{"TLSSkipVerify", "True"}});

    // Only the warnings are logged.
    ASSERT_EQ(RunOnce(), 3) << Diagnosis();

    EXPECT_EQ(Files(dir_.Path() / "in1").size(), 2u) << Diagnosis();
    EXPECT_TRUE(WaitForMine({"S1-" + tag_})) << Diagnosis();
    const std::string log = Log();
    for (const char* port : {"IMAPS_PORT", "SMTPS_PORT"})
        EXPECT_THAT(log, HasSubstr("TLS warning: the certificate of " + env_->Host() + ":" + env_->Get(port) +
                                   " is not checked"));
}

TEST_F(TlsEndToEnd, MisspeltChoiceConnectsNeitherWayInsteadOfFallingBackToPlainText)
{
    ASSERT_NO_FATAL_FAILURE(Deliver("R1-" + tag_));
    ASSERT_TRUE(WaitForMine({"R1-" + tag_}));
    // "STARTLS" and "SSL" are neither None, STARTTLS nor TLS; the test expects both directions to
    // refuse to connect instead of going on in plain text.
    WriteSettings({{false, "POP3_PORT", "STARTLS", "SMTP_PORT", "SSL", false, "R1-", "S1-" + tag_}},
                  TrustedThroughTheCaFile());

    ASSERT_EQ(RunOnce(), 1) << Diagnosis();

    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("TLS error: ReceiveTLS of " + env_->Host() + " is not None, STARTTLS or TLS"));
    EXPECT_THAT(log, HasSubstr("TLS error: SendTLS of " + env_->Host() + " is not None, STARTTLS or TLS"));
    EXPECT_THAT(Files(dir_.Path() / "in1"), ::testing::IsEmpty());
    EXPECT_EQ(Files(dir_.Path() / "out1"), std::vector<std::string>{"file1.dat"});
    EXPECT_EQ(Mine(), std::vector<std::string>{"R1-" + tag_});
}

// Over STARTTLS both ways, with AUTH for sending: the dialogue is readable,
// and neither the password, nor sign-in data, nor any message text shows.
TEST_F(TlsEndToEnd, TraceShowsTheDialogueWithoutSecretsOrMessageText)
{
    ASSERT_NO_FATAL_FAILURE(Deliver("R1-" + tag_));
    ASSERT_TRUE(WaitForMine({"R1-" + tag_}));
    WriteSettings({{false, "POP3_PORT", "STARTTLS", "SUBMISSION_PORT", "STARTTLS", true, "R1-", "S1-" + tag_}},
                  TrustedThroughTheCaFile());

    // --trace writes the dialogue to standard error, which cli_.Errors() returns.
    ASSERT_EQ(RunOnce("--trace"), 0) << Diagnosis();

    EXPECT_EQ(Files(dir_.Path() / "in1").size(), 2u) << Diagnosis();
    EXPECT_TRUE(WaitForMine({"S1-" + tag_})) << Diagnosis();
    const std::string trace = cli_.Errors();
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string pop3 = env_->Host() + ":" + env_->Get("POP3_PORT") + " ";
    const std::string smtp = env_->Host() + ":" + env_->Get("SUBMISSION_PORT") + " ";
    // Lines that must appear exactly: the switch to TLS on both connections, the POP3 user name in
    // the clear with the password masked, and the end of the fetched and sent message.
    for (const std::string& line :
         {pop3 + "C: STLS", pop3 + "-- TLS started", pop3 + "C: USER " + env_->UserName(kUser), pop3 + "C: PASS ****",
          pop3 + "S: .", smtp + "C: STARTTLS", smtp + "-- TLS started", smtp + "C: DATA", smtp + "C: ."})
        EXPECT_TRUE(has(line)) << line << "\n" << trace;
    // True when some line with this prefix gives a byte count in brackets instead of the message
    // text.
    const auto sized = [&](const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(prefix + "[", 0) == 0 && line.find(" bytes of message text]") != std::string::npos;
        });
    };
    EXPECT_TRUE(sized(pop3 + "S: ")) << "the fetched message is a size\n" << trace;
    EXPECT_TRUE(sized(smtp + "C: ")) << "the sent message is a size\n" << trace;
    // The two workers' connections write their lines as they come, so the
    // sign-in is looked for among the sending connection's lines alone.
    std::vector<std::string> sending;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(sending),
                 [&](const std::string& line) { return line.rfind(smtp, 0) == 0; });
    const auto auth = std::find_if(sending.begin(), sending.end(),
                                   [&](const std::string& line) { return line.rfind(smtp + "C: AUTH ", 0) == 0; });
    ASSERT_NE(auth, sending.end()) << trace;
    // The AUTH line ends masked when the data goes with the command; otherwise the masked data is
    // the client's line two lines later, after the server's challenge. auth + 2 < end is checked
    // before indexing.
    EXPECT_TRUE(auth->ends_with("****") || (auth + 2 < sending.end() && auth[2] == smtp + "C: ****")) << trace;
    // The password, the text of the delivered messages, the outbox body and the outbox file's
    // content must not occur anywhere in the trace.
    for (const std::string& hidden :
         {env_->Password(kUser), std::string("Delivered for"), std::string("Sent over"), std::string("payload")})
        EXPECT_THAT(trace, ::testing::Not(HasSubstr(hidden))) << hidden;
}

// check --connect over IMAP4 and SMTP, both with STARTTLS: it reports both
// certificates, where each message would go and whom the outbox file would
// go to, and leaves the mailbox and the folders as they were.
TEST_F(TlsEndToEnd, CheckConnectReportsWhatACycleWouldDoAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Deliver("R1-" + tag_));
    // The X- message matches no inbox prefix, so the report should show it going nowhere.
    ASSERT_NO_FATAL_FAILURE(Deliver("X-" + tag_));
    ASSERT_TRUE(WaitForMine({"R1-" + tag_, "X-" + tag_}));
    WriteSettings({{true, "IMAP_PORT", "STARTTLS", "SUBMISSION_PORT", "STARTTLS", true, "R1-", "S1-" + tag_}},
                  TrustedThroughTheCaFile());
    // Taken after the settings are written, so only what check --connect does is compared.
    const auto before = Snapshot();

    const auto [status, report] = CheckConnect();

    EXPECT_EQ(status, 0) << Diagnosis();
    EXPECT_EQ(Snapshot(), before) << "nothing on disk changed";
    EXPECT_EQ(Mine(), (std::vector<std::string>{"R1-" + tag_, "X-" + tag_})) << "both messages are still there";
    const app::JsonValue& server = report["servers"].items.at(0);
    for (const char* direction : {"receive", "send"}) {
        SCOPED_TRACE(direction);
        const app::JsonValue& connection = server[direction];
        EXPECT_EQ(connection["error"].text, "");
        EXPECT_EQ(connection["tls"].text, "STARTTLS");
        EXPECT_THAT(connection["certificate"]["subject"].text, HasSubstr("CN="));
        EXPECT_THAT(connection["certificate"]["issuer"].text, HasSubstr("CN="));
        EXPECT_THAT(connection["certificate"]["notAfter"].text, HasSubstr(" UTC"));
    }
    std::map<std::string, std::string> destination;
    for (const app::JsonValue& message : server["messages"].items)
        destination[message["subject"].text] = message["inbox"].text + "|" + message["foreign"].text;
    // Each value is inbox and foreign handling joined by "|": R1- goes to InBox_1_1, and the X-
    // message goes to no inbox and is left as None.
    EXPECT_EQ(destination["R1-" + tag_], "InBox_1_1|");
    EXPECT_EQ(destination["X-" + tag_], "|None");
    ASSERT_EQ(server["files"].items.size(), 1u);
    EXPECT_THAT(server["files"].items[0]["file"].text, ::testing::EndsWith("file1.dat"));
    EXPECT_EQ(server["files"].items[0]["to"].text, env_->Address(kUser));
    EXPECT_EQ(server["files"].items[0]["problem"].text, "");
}

TEST_F(TlsEndToEnd, CheckConnectGivesTheReasonOfAWrongPasswordAndOfAnUntrustedCertificate)
{
    // POP3 and SMTP over STARTTLS with sign-in on both, so each row's refusal shows on both
    // connections.
    const Server server{false, "POP3_PORT", "STARTTLS", "SUBMISSION_PORT", "STARTTLS", true, "R1-", "S1-" + tag_};
    struct Row {
        const char* name;
        Keys keys;
        const char* receiveReason;
        const char* sendReason;
        bool certificate;  // the handshake went through before the refusal
    };
    // The expected POP3 reason is the program's own message text, matched as it stands; the SMTP
    // reason comes from the server.
    const Row rows[] = {
        {"wrong password",
         {{"TLSCAFile", env_->Get("CA_FILE")}, {"Password", "not-" + env_->Password(kUser)}},
         "Sikertelen POP3 bejelentkezés.",
         "authentication failed",
         true},
        {"untrusted certificate", {{"TLSCAFile", ""}}, "self-signed certificate", "self-signed certificate", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row rewrites the settings file, and the snapshot is taken again, so one row's files
        // do not affect the other's comparison.
        WriteSettings({server}, row.keys);
        const auto before = Snapshot();

        const auto [status, report] = CheckConnect();

        EXPECT_EQ(status, 1) << Diagnosis();
        EXPECT_EQ(Snapshot(), before);
        const app::JsonValue& checked = report["servers"].items.at(0);
        EXPECT_THAT(checked["receive"]["error"].text, HasSubstr(row.receiveReason));
        EXPECT_THAT(checked["send"]["error"].text, HasSubstr(row.sendReason));
        // A certificate object appears only when the handshake succeeded before the refusal: yes
        // for the wrong password, no for the untrusted certificate.
        EXPECT_EQ(checked["receive"]["certificate"].kind == app::JsonValue::Kind::Object, row.certificate);
    }
}

}  // namespace
