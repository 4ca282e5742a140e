/*
 * Supplies the real receive and send workers. Each worker gets a callback that opens a possibly
 * traced connection to a given server. The receive callback chooses IMAP or POP3 tracing from the
 * server's IMAP4 flag, but it always dials POP3Port. The send callback wraps an SMTP client around
 * a connection to SMTPPort. The trace pointer is copied into each callback, so the stream must
 * outlive the workers.
 */
#include "workers/WorkerFactory.h"

#include "mail/LumoSMTP.h"
#include "receive/Mailbox.h"
#include "receive/Pop3Thread.h"
#include "send/SmtpThread.h"
#include "workers/TracedConnection.h"

namespace workers {

namespace {

class Workers final : public app::WorkerFactory {
public:
    explicit Workers(std::ostream* trace) : trace_(trace) {}

    std::unique_ptr<app::Worker> CreateReceiveWorker(app::WorkerHost& host) override
    {
        // One static clock is shared by every receive worker this factory creates, and it lasts
        // for the rest of the program.
        static const app::SystemClock clock;
        thPop3Thread::Options options;
        options.Mailbox = [trace = trace_](const stServer& S) {
            return receive::MakeMailbox(
                S, TracedConnection(trace, S.IMAP4 ? mail::TraceProtocol::Imap : mail::TraceProtocol::Pop3, S.Server,
                                    S.POP3Port));
        };
        return std::make_unique<thPop3Thread>(host, clock, std::move(options));
    }
    std::unique_ptr<app::Worker> CreateSendWorker(app::WorkerHost& host) override
    {
        // The send workers likewise share a single static clock of their own.
        static const app::SystemClock clock;
        thSmtpThread::Options options;
        options.Smtp = [trace = trace_](const stServer& S) {
            return std::make_unique<TLumoSMTP>(
                TracedConnection(trace, mail::TraceProtocol::Smtp, S.Server, S.SMTPPort));
        };
        return std::make_unique<thSmtpThread>(host, clock, std::move(options));
    }

private:
    std::ostream* const trace_;
};

}  // namespace

std::unique_ptr<app::WorkerFactory> MakeWorkerFactory(std::ostream* trace)
{
    return std::make_unique<Workers>(trace);
}

}  // namespace workers
