/*
 * Builds the connection a protocol client talks through: a bare client socket, or with a trace
 * stream that socket wrapped in a tracing stream. The wrapper passes the dialogue to a
 * per-protocol trace, which prints each line through the lambda with a "server:port " prefix.
 */
#include "workers/TracedConnection.h"

#include "platform/Socket.h"
#include "platform/TracingStream.h"

#include <mutex>
#include <ostream>

namespace workers {

std::unique_ptr<platform::ByteStream> TracedConnection(std::ostream* trace, mail::TraceProtocol protocol,
                                                       const std::string& server, std::int32_t port)
{
    auto socket = std::make_unique<platform::ClientSocket>();
    if (trace == nullptr)
        return socket;
    // Every traced connection in the process shares this one static mutex, so whole lines from
    // different threads never interleave.
    static std::mutex lines;
    const std::string prefix = server + ":" + std::to_string(port) + " ";
    auto print = [trace, prefix](const std::string& line) {
        const std::lock_guard guard(lines);
        *trace << prefix << line << std::endl;
    };
    return std::make_unique<platform::TracingStream>(std::move(socket),
                                                     std::make_unique<mail::DialogueTrace>(protocol, print));
}

}  // namespace workers
