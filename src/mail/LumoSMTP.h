#pragma once

#include "mail/LumoMsg.h"
#include "mail/LumoSocketClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A blocking SMTP client (RFC 5321). It greets with EHLO, and with HELO only
// when a server refuses EHLO and no sign-in (AUTH, with NeedAuth) is asked
// for. Without AuthMethod the sign-in is AUTH LOGIN, or AUTH PLAIN where the
// server's list lacks LOGIN and offers PLAIN. Where the server offers them, MAIL FROM declares the message's
// SIZE (RFC 1870; a message above the server's maximum is refused at once,
// Failed set and the connection kept) and BODY=8BITMIME for a text with
// 8-bit bytes, and with PIPELINING (RFC 2920) the envelope commands go out
// as one group. The message text leaves in large writes, its end in the same
// write as the terminating dot. Call order: Connect; when Failed() is false, SendTheMessage for each
// message; finally Disconnect. A message goes out as one transaction per
// recipient group (SendTo, CC, BCC), each with the same text. A refused reply
// goes through the error path: Failed() is set, the connection is closed and
// OnError is raised with the component, the reply code and the reply text.
// A message refused at MAIL, RCPT, DATA or its text is the exception: the
// transaction is reset (RSET) and the connection stays for the next message,
// with Failed() set and OnError raised all the same.
// Connection failures (also a time-out) raise OnError and then
// platform::SocketError to the caller, except in Connect.
class TLumoSMTP : public mail::TLumoSocketClient {
public:
    using TOnSendProgressEvent = std::function<void(void* Sender, std::uint16_t Percent)>;

    std::string UserName;
    std::string Password;
    bool NeedAuth = false;
    std::uint16_t SendProgressStep = 10;  // per cent between two progress events
    TNotifyEvent OnQuit;                  // the connection was closed
    TNotifyEvent OnBeforeSend;
    TNotifyEvent OnAfterSend;
    TOnSendProgressEvent OnSendProgress;

    TLumoSMTP();
    explicit TLumoSMTP(std::unique_ptr<platform::ByteStream> stream);

    void Connect();
    // True when the transactions were run (each refused one has been reported
    // through OnError); false when cancelled, before or during the text.
    // Raises platform::Error when not connected or when the message has no
    // From or no SendTo.
    bool SendTheMessage(TLumoMsg& message);
    void Disconnect();

    const std::string& LastReplyCode() const { return lastReplyCode_; }
    const std::string& LastReplyText() const { return lastReplyText_; }
    // What the server offered in its EHLO reply; empty after HELO.
    const mail::wire::Capabilities& Capabilities() const { return capabilities_; }

    // Result of one transaction: 1 when it went through (or had no
    // recipients), otherwise the step that was refused or 0 when cancelled.
    enum TransactionResult {
        kCancelled = 0,
        kMailRefused = -1,
        kRecipientRefused = -2,
        kDataRefused = -3,
        kTextRefused = -4,
        kDone = 1,
    };

private:
    // EHLO, STARTTLS and the handshake; false when the EHLO was refused
    // (Failed set); throws platform::SocketError after the error path when
    // the server does not offer or refuses the upgrade.
    bool UpgradeToTls(const std::string& name);
    // AUTH with the mechanism chosen from the EHLO offer (RFC 4954); Failed
    // set when the server refuses or nothing can be chosen.
    void SignIn();
    // EHLO, or HELO when that is refused; true when the server accepted.
    bool Hello(const std::string& name);
    // Queues a command and starts its deadline; it goes out with the next
    // read, together with the commands queued before it.
    void SendCommand(const std::string& command);
    // Reads a reply to its last line (a line whose code is followed by a blank).
    void ReadReply();
    // Reads a reply and checks it against the expected code.
    bool Expect(const char* code);
    // The first refused step of a transaction and the server's reply to it.
    struct Refusal {
        TransactionResult Result = kDone;
        std::string Code;
        std::string Text;
    };
    // Reads the reply to a command and checks it; the first refusal is kept.
    bool Check(const char* code, TransactionResult ifRefused, Refusal& refusal);
    // Sets Failed and the last reply to the kept refusal; gives its result.
    TransactionResult Refused(const Refusal& refusal);
    // envelope: the sender, ">" and the MAIL FROM parameters.
    TransactionResult Transaction(const std::string& envelope, const std::vector<std::string>& recipients,
                                  const std::vector<std::string>& lines, std::uint64_t size);
    void ReportProgress(std::uint16_t percent);
    void ProtocolFailed();
    // The error path of a refused message, on a connection that stays.
    void RefuseMessage();
    void SocketFailed(int errorCode, const std::string& text) override;
    TNotifyEvent& DisconnectEvent() override { return OnQuit; }

    std::string lastReplyCode_;
    std::string lastReplyText_;
    std::vector<std::string> replyLines_;  // every line of the last reply
    mail::wire::Capabilities capabilities_;
    std::uint64_t sizeLimit_ = 0;  // the server's SIZE maximum; 0: none
    std::uint16_t lastPercent_ = 0;
};
