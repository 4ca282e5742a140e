// Hostile outbox files. Recipients and subjects taken from the sources may
// hold line breaks, zero bytes and angle brackets. Whatever the source kind,
// none of them may add a command to the SMTP dialogue, a parameter to MAIL
// FROM or RCPT TO, or a line to the message's header: a recipient that is not
// a plain address goes the failure way with a log line, a subject is folded.
// Overlong headers and companions that are no regular files come last.
#include "send/SmtpThread.h"

#include "mail/LumoCommandText.h"
#include "mail/LumoMIME.h"
#include "mail/LumoMsg.h"
#include "send/Composer.h"

#include "../app/AppTestDoubles.h"
#include "FakeSmtpServer.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <set>

namespace {

using namespace std::string_literals;
using sendtest::FakeSmtpServer;
using testing::HasSubstr;

class TestHost final : public app::WorkerHost {
public:
    app::UiDispatcher& Dispatcher() override { return ui; }
    app::MainView& View() override { return view; }
    app::PopCounters& Counters() override { return counters; }
    void OnException(const std::exception& e) override
    {
        std::lock_guard lock(mutex);
        logged.push_back(e.what());
    }
    void Count(app::Tally) override {}
    void ServerDone(bool) override { worker->Release(); }

    apptest::QueueDispatcher ui;
    apptest::RecordingView view;
    app::PopCounters counters;
    app::Worker* worker = nullptr;
    std::mutex mutex;
    std::vector<std::string> logged;
};

// Where both values come from: the outbox file "o1.dat" itself for the
// recipient (and for the subject of the kinds with named fields), "o1.sub"
// for a subject of kind Text.
enum class Kind { Fix, Text, TextTab, Ini, XmlDbEnv };

std::string XmlEscaped(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '<' || c == '>' || c == '&' || c == '"') {
            char entity[8];
            std::snprintf(entity, sizeof entity, "&#%u;", byte);
            escaped += entity;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

struct InjectionCase {
    Kind kind;
    std::string recipient;
    std::string subject;
};

std::ostream& operator<<(std::ostream& out, const InjectionCase& c)
{
    auto shown = [](const std::string& text) {
        std::string s;
        for (const char ch : text)
            s += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : ch == '\0' ? "\\0" : std::string(1, ch);
        return s;
    };
    return out << "kind " << static_cast<int>(c.kind) << ", recipient \"" << shown(c.recipient) << "\", subject \""
               << shown(c.subject) << "\"";
}

const std::string kRecipient = "rcpt@example.test";
const std::string kSubject = "Hello";

const std::vector<std::string> kHostileRecipients = {
    "rcpt@example.test\r\nRCPT TO:<victim@example.org>\r\nNOOP",
    "rcpt@example.test\nRCPT TO:<victim@example.org>",
    "rcpt@example.test\rRCPT TO:<victim@example.org>",
    "rcpt@example.test\0RCPT TO:<victim@example.org>"s,
    "victim@example.org> NOTIFY=NEVER",
    "rcpt@example.test <victim@example.org> x>",
    "<rcpt@example.test>\r\n<victim@example.org>",
};

const std::vector<std::string> kHostileSubjects = {
    "Hello\r\nBcc: victim@example.org", "Hello\nX-Injected: victim",  "Hello\rX-Injected: victim",
    "Hello\r\n\r\nvictim body",         "Hello\0X-Injected: victim"s, "<Hello> victim >",
};

std::vector<InjectionCase> Cases()
{
    std::vector<InjectionCase> cases;
    for (const Kind kind : {Kind::Fix, Kind::Text, Kind::TextTab, Kind::Ini, Kind::XmlDbEnv}) {
        for (const std::string& recipient : kHostileRecipients)
            cases.push_back({kind, recipient, kSubject});
        for (const std::string& subject : kHostileSubjects)
            cases.push_back({kind, kRecipient, subject});
    }
    return cases;
}

// The header names the message writer gives an outgoing message.
const std::set<std::string> kHeaderNames = {
    "Message-Id", "Date",         "X-Priority", "From",         "X-Mailer",
    "To",         "MIME-Version", "Subject",    "Content-Type", "Content-Transfer-Encoding"};

std::vector<std::string> CrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// An outbox folder with one file whose sources hold the case's values, and a
// send worker that delivers to an SMTP server in memory.
struct OutboxRig {
    OutboxRig() { clock_.Set({2024, 3, 4, 12, 0, 0}); }

    // One outbox "out" whose files "*.dat" are sent, failed ones moved to "err".
    stOutBox OutBox(const InjectionCase& c)
    {
        stOutBox box;
        box.Dir = Path("out");
        box.TargetExt = "dat";
        box.Renames = {{"dat", "snt", "err"}};
        box.ErrMoveToDir = true;
        box.ErrMoveDirRoot = Path("err");
        box.BodySource = srcFix;
        box.Body = "Body";
        switch (c.kind) {
        case Kind::Fix:
            box.TargetSource = box.SubjectSource = srcFix;
            box.Target = mail::Base64Encode(c.recipient);
            box.Subject = mail::Base64Encode(c.subject);
            box.TargetSrcCoder = box.SubjectSrcCoder = cdMime;
            dir_.Write("out/o1.dat", "");
            break;
        case Kind::Text:
            box.TargetSource = box.SubjectSource = srcText;
            box.SubjectExt = "sub";
            dir_.Write("out/o1.dat", c.recipient);
            dir_.Write("out/o1.sub", c.subject);
            break;
        case Kind::TextTab:
            // The table is coded as a whole, so its values may hold anything.
            box.TargetSource = box.SubjectSource = srcTextTab;
            box.TargetSrcCoder = box.SubjectSrcCoder = cdMime;
            box.SubjectExt = "dat";
            box.Target = "TO";
            box.Subject = "SUBJ";
            dir_.Write("out/o1.dat", mail::Base64Encode("TO\tSUBJ\r\n" + c.recipient + "\t" + c.subject + "\r\n"));
            break;
        case Kind::Ini:
            box.TargetSource = box.SubjectSource = srcIni;
            box.SubjectExt = "dat";
            box.Target = "M:TO";
            box.Subject = "M:SUBJ";
            dir_.Write("out/o1.dat", "[M]\r\nTO=" + c.recipient + "\r\nSUBJ=" + c.subject + "\r\n");
            break;
        case Kind::XmlDbEnv:
            box.TargetSource = box.SubjectSource = srcXmlDbEnv;
            box.SubjectExt = "dat";
            box.Target = "TO";
            box.Subject = "SUBJ";
            dir_.Write("out/o1.dat",
                       "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"TO\"/><FIELD attrname=\"SUBJ\"/>"
                       "</FIELDS></METADATA><ROWDATA><ROW TO=\"" +
                           XmlEscaped(c.recipient) + "\" SUBJ=\"" + XmlEscaped(c.subject) +
                           "\"/></ROWDATA></DATAPACKET>");
            break;
        }
        return box;
    }

    void RunCycle(const stOutBox& box)
    {
        stServer server;
        server.Server = "mail.example.test";
        server.SenderAddr = "agent@example.test";
        server.SMTPPort = 25;
        server.OutBoxes = {box};
        thSmtpThread worker(
            host_, clock_,
            {[this](const stServer&) { return server_.Client(); }, nullptr, (journalDir_ / "sent").string()});
        worker.Servers = {server};
        host_.worker = &worker;
        bool ended = false;
        worker.SetOnTerminate([&] { ended = true; });
        worker.Start();
        ASSERT_TRUE(host_.ui.RunUntil([&] { return ended; })) << "the worker hangs";
        host_.worker = nullptr;
    }

    std::string Path(const std::string& name) const { return (dir_.Path() / name).string(); }

    testsupport::TempDir dir_;
    testsupport::TempDir journalDir_;
    apptest::FakeClock clock_;
    FakeSmtpServer server_;
    TestHost host_;
};

class SendInjection : public testing::TestWithParam<InjectionCase>, protected OutboxRig {};

TEST_P(SendInjection, NoExtraCommandParameterOrHeaderLine)
{
    RunCycle(OutBox(GetParam()));

    for (const std::string& command : server_.Commands()) {
        SCOPED_TRACE(command);
        EXPECT_EQ(command.find_first_of("\r\n\0"s), std::string::npos);
        EXPECT_THAT(command, testing::Not(HasSubstr("victim")));
        if (command.starts_with("MAIL FROM:<") || command.starts_with("RCPT TO:<")) {
            const std::size_t open = command.find('<');
            EXPECT_EQ(command.back(), '>');
            EXPECT_TRUE(lumo_IsEnvelopeAddress(command.substr(open + 1, command.size() - open - 2)));
        } else {
            EXPECT_TRUE(command.starts_with("EHLO ") || command.starts_with("HELO ") || command == "DATA" ||
                        command == "RSET" || command == "QUIT");
        }
    }
    for (const sendtest::ReceivedMail& mail : server_.Mails()) {
        std::set<std::string> names;
        for (const std::string& line : CrLfLines(mail.data)) {
            if (line.empty())
                break;
            SCOPED_TRACE(line);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
            if (line.front() == ' ' || line.front() == '\t')
                continue;
            const std::string name = line.substr(0, line.find(':'));
            EXPECT_TRUE(kHeaderNames.count(name)) << "an extra header line";
            names.insert(name);
        }
        EXPECT_EQ(names, kHeaderNames) << "the header block ended early";
    }

    // The file was either sent to the plain recipient or refused with a log line.
    const bool sent = !server_.Mails().empty();
    if (sent) {
        EXPECT_EQ(server_.Mails()[0].recipients, std::vector<std::string>{kRecipient});
    } else {
        std::lock_guard lock(host_.mutex);
        EXPECT_THAT(host_.logged, testing::Contains(HasSubstr("A címzett nem érvényes e-mail cím")));
        EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "err" / "o1.err"));
    }
}

INSTANTIATE_TEST_SUITE_P(EverySourceKind, SendInjection, testing::ValuesIn(Cases()));

TEST(SendInjectionCases, PlainValuesAreSentFromEverySourceKind)
{
    // The table above is only meaningful if each source kind delivers its
    // values at all: a plain recipient and subject go out from each.
    for (const Kind kind : {Kind::Fix, Kind::Text, Kind::TextTab, Kind::Ini, Kind::XmlDbEnv}) {
        OutboxRig run;
        run.RunCycle(run.OutBox({kind, kRecipient, kSubject}));
        ASSERT_EQ(run.server_.Mails().size(), 1u) << static_cast<int>(kind);
        EXPECT_EQ(run.server_.Mails()[0].recipients, std::vector<std::string>{kRecipient});
        EXPECT_THAT(run.server_.Mails()[0].data, HasSubstr("Subject: Hello\r\n"));
    }
    // A recipient file ends with a line end, or lists one address per line.
    for (const std::string& recipients : {kRecipient + "\r\n", kRecipient + ",\nsecond@example.test\n"}) {
        OutboxRig run;
        run.RunCycle(run.OutBox({Kind::Text, recipients, kSubject}));
        ASSERT_EQ(run.server_.Mails().size(), 1u) << recipients;
        EXPECT_EQ(run.server_.Mails()[0].recipients.front(), kRecipient);
    }
}

TEST(SendHeaderLimits, ALongSubjectFileIsCutAndLogged)
{
    // One byte, then 3,000 two-byte characters: the cut at 900 bytes would
    // split one, so 899 bytes go out.
    std::string subject = "x";
    for (int i = 0; i < 3000; ++i)
        subject += "\xC3\xBC";
    OutboxRig run;
    run.RunCycle(run.OutBox({Kind::Text, kRecipient, subject}));

    ASSERT_EQ(run.server_.Mails().size(), 1u);
    TLumoMsg message;
    message.SetRawMailText(run.server_.Mails()[0].data);
    EXPECT_EQ(message.Subject, subject.substr(0, send::kMaxSubjectBytes - 1));
    std::lock_guard lock(run.host_.mutex);
    EXPECT_THAT(run.host_.logged,
                testing::ElementsAre(HasSubstr("A tárgy túl hosszú, csak az első 900 bájtja megy el.")));
}

TEST(SendHeaderLimits, AnOverlongRecipientListGoesTheFailureWay)
{
    std::string recipients = kRecipient;
    while (recipients.size() <= send::kMaxRecipientBytes)
        recipients += ", " + kRecipient;
    OutboxRig run;
    run.RunCycle(run.OutBox({Kind::Text, recipients, kSubject}));

    EXPECT_TRUE(run.server_.Mails().empty());
    EXPECT_TRUE(std::filesystem::exists(run.dir_.Path() / "err" / "o1.err"));
    std::lock_guard lock(run.host_.mutex);
    EXPECT_THAT(run.host_.logged, testing::ElementsAre(HasSubstr("A címzett nem érvényes e-mail cím")));
}

// A FIFO among an outbox file's companions would block the worker in open()
// for ever (and SIGTERM could not stop it). A subject FIFO reads as a file
// that cannot be opened: empty. An attachment FIFO is no file: the outbox
// file is logged and left as it is.
TEST(SendNonRegularFiles, FifoCompanionsDoNotBlockTheWorker)
{
    {
        OutboxRig run;
        const stOutBox box = run.OutBox({Kind::Text, kRecipient, kSubject});
        std::filesystem::remove(run.dir_.Path() / "out/o1.sub");
        ASSERT_EQ(::mkfifo((run.dir_.Path() / "out/o1.sub").c_str(), 0600), 0);
        run.RunCycle(box);
        ASSERT_EQ(run.server_.Mails().size(), 1u);
        EXPECT_THAT(run.server_.Mails()[0].data, HasSubstr("Subject: \r\n"));
    }
    {
        OutboxRig run;
        stOutBox box = run.OutBox({Kind::Text, kRecipient, kSubject});
        box.Attachments = {{"a.pdf", "pdf"}};
        ASSERT_EQ(::mkfifo((run.dir_.Path() / "out/o1.pdf").c_str(), 0600), 0);
        run.RunCycle(box);
        EXPECT_TRUE(run.server_.Mails().empty());
        EXPECT_TRUE(std::filesystem::exists(run.dir_.Path() / "out/o1.dat"));
        std::lock_guard lock(run.host_.mutex);
        EXPECT_THAT(run.host_.logged, testing::ElementsAre(HasSubstr("o1.pdf")));
    }
}

}  // namespace
