/*
 * Supplies the program's workers: receive workers are thPop3Thread and send workers thSmtpThread.
 * Each is built on the host it is given plus one function-local SystemClock shared by every worker
 * of its kind.
 */
#include "cli/RunCommand.h"
#include "receive/Pop3Thread.h"
#include "send/SmtpThread.h"

namespace cli {

namespace {

class Workers final : public app::WorkerFactory {
public:
    std::unique_ptr<app::Worker> CreateReceiveWorker(app::WorkerHost& host) override
    {
        static const app::SystemClock clock;
        return std::make_unique<thPop3Thread>(host, clock);
    }
    std::unique_ptr<app::Worker> CreateSendWorker(app::WorkerHost& host) override
    {
        static const app::SystemClock clock;
        return std::make_unique<thSmtpThread>(host, clock);
    }
};

}  // namespace

std::unique_ptr<app::WorkerFactory> RunWorkerFactory()
{
    return std::make_unique<Workers>();
}

}  // namespace cli
