/*
 * Runs the connection check for every configured server. It opens the receive and send connections
 * the way a cycle would, and records the encryption, sign-in and peer certificate of each. It
 * lists the server's messages with the inbox or foreign-mail rule each would meet, and each
 * outbox's files with the recipients they would go to. A connection a cycle would not open is left
 * empty. A failure is stored as the error text of its ConnectionCheck rather than thrown, so one
 * server's failure does not stop the others.
 */
#include "cli/ConnectCheck.h"

#include "app/Config.h"
#include "app/SignIn.h"
#include "mail/LumoSMTP.h"
#include "platform/DataSet.h"
#include "platform/Socket.h"
#include "qorvutils/Files.h"
#include "receive/Mailbox.h"
#include "receive/MessageAtHand.h"
#include "receive/Routing.h"
#include "send/Composer.h"
#include "send/FileGroup.h"

#include <deque>
#include <exception>

namespace cli {

namespace {

std::string ModeName(const std::optional<platform::TlsMode>& mode)
{
    // An unset mode is shown as "?"; CheckReceive and CheckSend then report it as an error without
    // connecting.
    return mode ? app::TlsModeWord(*mode) : "?";
}

std::string ForeignRule(enForeignHandling handling)
{
    // Any handling other than Delete or MoveTo is reported as "None".
    switch (handling) {
    case fhDelete:
        return "Delete";
    case fhMoveTo:
        return "MoveTo";
    default:
        return "None";
    }
}

// The same refusal the workers log for a word that names no encryption.
std::string UnknownMode(const stServer& S, const char* key)
{
    return std::string("TLS error: ") + key + " of " + S.Server +
           " is not None, STARTTLS or TLS; not connecting without the encryption asked for";
}

void ListParts(const stServer& S, std::size_t s, receive::Mailbox& mailbox, std::vector<receive::ListedMessage>& listed,
               std::vector<PlannedMessage>& planned);

// Headers are loaded in parts of 64 entries. With 150 entries the parts start at 0, 64 and 128,
// and the last holds min(64, 150 - 128) = 22.
void ListMessages(const stServer& S, std::size_t s, receive::Mailbox& mailbox, std::vector<PlannedMessage>& planned)
{
    const std::vector<receive::MailboxEntry> entries = mailbox.List();
    constexpr std::size_t kPart = 64;
    for (std::size_t at = 0; at < entries.size(); at += kPart) {
        std::vector<receive::ListedMessage> listed =
            mailbox.LoadHeaders(std::span(entries).subspan(at, std::min(kPart, entries.size() - at)));
        ListParts(S, s, mailbox, listed, planned);
    }
}

void ListParts(const stServer& S, std::size_t s, receive::Mailbox& mailbox, std::vector<receive::ListedMessage>& listed,
               std::vector<PlannedMessage>& planned)
{
    for (receive::ListedMessage& listedMessage : listed) {
        PlannedMessage p;
        p.number = listedMessage.Number;
        p.size = listedMessage.Size;
        p.from = listedMessage.Headers.From;
        p.subject = listedMessage.Headers.Subject;
        // The message text is fetched only through this callback, when an inbox rule asks for it.
        // Over POP3 the callback refuses and flags the skip instead of fetching.
        receive::MessageAtHand message(listedMessage, std::to_string(listedMessage.Number),
                                       [&](std::uint16_t number) -> std::optional<TLumoMsg> {
                                           if (!S.IMAP4) {
                                               p.textRuleSkipped = true;
                                               return std::nullopt;
                                           }
                                           return mailbox.Fetch(number);
                                       });
        // The inbox name comes from its position, since B points into S.InBoxes. With s = 0 and B
        // the second inbox, the name is "InBox_1_2".
        if (const stInBox* B = receive::Identify(S, message)) {
            p.inbox = "InBox_" + std::to_string(s + 1) + "_" + std::to_string(B - S.InBoxes.data() + 1);
            p.folder = B->Dir;
        } else {
            p.foreign = ForeignRule(S.ForeignHanding);
        }
        planned.push_back(std::move(p));
    }
}

std::optional<ConnectionCheck> CheckReceive(const stServer& S, std::size_t s, std::vector<PlannedMessage>& planned)
{
    // With no inboxes and no rule for foreign mail, a cycle would not receive, so no connection is
    // made.
    if (S.InBoxes.empty() && S.ForeignHanding == fhNone)
        return std::nullopt;
    // The port shown is POP3Port for IMAP4 as well, since that is the port Open is given.
    ConnectionCheck check{S.IMAP4 ? "IMAP4" : "POP3", S.POP3Port, ModeName(S.ReceiveTLS), {}, std::nullopt, {}};
    if (!S.ReceiveTLS) {
        check.error = UnknownMode(S, "ReceiveTLS");
        return check;
    }
    auto socket = std::make_unique<platform::ClientSocket>();
    // The raw pointer is taken before the socket moves into the mailbox, so the certificate can
    // still be read after Open. The mailbox holds the socket and lives until the function returns.
    const platform::ByteStream* stream = socket.get();
    const std::unique_ptr<receive::Mailbox> mailbox = receive::MakeMailbox(S, std::move(socket));
    try {
        mailbox->Open({S.Server, std::to_string(S.POP3Port), S.Login, S.Password, app::TlsFor(S, *S.ReceiveTLS), true,
                       app::SignInFor(S)});
        check.signIn = mailbox->SignInMechanism();
        check.certificate = stream->PeerCertificate();
        ListMessages(S, s, *mailbox, planned);
        // Close is reached only when opening and listing both succeed.
        mailbox->Close();
    } catch (const receive::MailboxOpenError& e) {
        // A refused open still reports the sign-in tried and the certificate seen, showing how far
        // the connection got. The reason, when one is given, follows the message in parentheses.
        check.signIn = mailbox->SignInMechanism();
        check.certificate = stream->PeerCertificate();
        check.error = std::string(e.what()) + (e.Reason().empty() ? "" : " (" + e.Reason() + ")");
    } catch (const std::exception& e) {
        check.error = e.what();
    }
    return check;
}

std::optional<ConnectionCheck> CheckSend(const stServer& S)
{
    if (S.OutBoxes.empty())
        return std::nullopt;
    ConnectionCheck check{"SMTP", S.SMTPPort, ModeName(S.SendTLS), {}, std::nullopt, {}};
    if (!S.SendTLS) {
        check.error = UnknownMode(S, "SendTLS");
        return check;
    }
    auto socket = std::make_unique<platform::ClientSocket>();
    const platform::ByteStream* stream = socket.get();
    TLumoSMTP smtp(std::move(socket));
    smtp.NeedAuth = S.SMTPNeedChkLogin;
    smtp.UserName = S.Login;
    smtp.Password = S.Password;
    smtp.Host = S.Server;
    smtp.Port = std::to_string(S.SMTPPort);
    smtp.SetTls(app::TlsFor(S, *S.SendTLS));
    try {
        // The sign-in is set up only when the server needs a login.
        if (S.SMTPNeedChkLogin)
            app::ApplySignIn(app::SignInFor(S), smtp);
        // EHLO, the upgrade and the sign-in; QUIT follows without a MAIL command.
        smtp.Connect();
        check.signIn = smtp.SignInMechanism();
        check.certificate = stream->PeerCertificate();
        // A failed reply is recorded with its text, and only a session without failure is ended
        // with Disconnect.
        if (smtp.Failed())
            check.error = smtp.LastReplyText();
        else
            smtp.Disconnect();
    } catch (const std::exception& e) {
        // After an exception the certificate is still read, so a failure after the handshake keeps
        // it in the report.
        check.certificate = stream->PeerCertificate();
        check.error = e.what();
    }
    return check;
}

// The outbox files as the send worker finds them, each with the recipients
// it would compose; companion files are only read.
void ListFiles(const stServer& S, std::size_t s, std::vector<PlannedFile>& planned)
{
    // One DataSet serves every file of every outbox of this server.
    platform::DataSet dataSet;
    for (std::size_t n = 0; n < S.OutBoxes.size(); ++n) {
        const stOutBox& O = S.OutBoxes[n];
        const std::string outbox = "OutBox_" + std::to_string(s + 1) + "_" + std::to_string(n + 1);
        std::deque<std::string> files;
        try {
            Files::EnumFiles(O.Dir, "*." + O.TargetExt, files);
        } catch (const std::exception& e) {
            // A folder that cannot be listed becomes a single entry, with the folder as its file
            // and the error as its problem; checking then moves on to the next outbox.
            planned.push_back({outbox, O.Dir, {}, e.what()});
            continue;
        }
        for (const std::string& F : files) {
            PlannedFile p{outbox, F, {}, {}};
            try {
                // The recipients are composed from the file's base name plus a dot, placed in the
                // outbox folder. If that throws, the text becomes the file's problem and the
                // listing goes on.
                const std::string base = Files::ChangeFileExt(Files::ExtractFileName(F), "");
                p.to = ComposePart(send::TargetPart(O), send::JoinPath(O.Dir, base + "."), dataSet);
                p.problem = send::RecipientProblem(p.to);
            } catch (const std::exception& e) {
                p.problem = e.what();
            }
            planned.push_back(std::move(p));
        }
    }
}

}  // namespace

std::vector<ServerCheck> CheckConnections(const stSystem& system)
{
    std::vector<ServerCheck> servers;
    // s is the server's position; plus one, it becomes the first number in every inbox and outbox
    // name.
    for (std::size_t s = 0; s < system.Servers.size(); ++s) {
        const stServer& S = system.Servers[s];
        ServerCheck check;
        check.server = S.Server;
        check.receive = CheckReceive(S, s, check.messages);
        check.send = CheckSend(S);
        ListFiles(S, s, check.files);
        servers.push_back(std::move(check));
    }
    return servers;
}

bool AnyFailed(const std::vector<ServerCheck>& servers)
{
    // Only connection errors count. Outbox problems and connections that were not attempted do
    // not.
    for (const ServerCheck& server : servers)
        for (const auto& connection : {server.receive, server.send})
            if (connection && !connection->error.empty())
                return true;
    return false;
}

}  // namespace cli
