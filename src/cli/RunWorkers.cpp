#include "cli/RunCommand.h"
#include "receive/Pop3Thread.h"

namespace cli {

namespace {

// Keeps step with its partner over the servers and does nothing else: the
// stand-in for the receive and send workers until they are built.
class PassThroughWorker final : public app::Worker {
public:
    using Worker::Worker;

private:
    void Execute() override
    {
        for (std::size_t i = 0; i < Servers.size() && !StopRequested(); ++i)
            ServerDone();
    }
};

class Workers final : public app::WorkerFactory {
public:
    std::unique_ptr<app::Worker> CreateReceiveWorker(app::WorkerHost& host) override
    {
        static const app::SystemClock clock;
        return std::make_unique<thPop3Thread>(host, clock);
    }
    std::unique_ptr<app::Worker> CreateSendWorker(app::WorkerHost& host) override
    {
        return std::make_unique<PassThroughWorker>(host, false);
    }
};

}  // namespace

std::unique_ptr<app::WorkerFactory> RunWorkerFactory()
{
    return std::make_unique<Workers>();
}

}  // namespace cli
