#pragma once

#include "mail/DialogueTrace.h"
#include "platform/ByteStream.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace workers {

// The connection a protocol client of the command line talks through: a plain
// socket, or with trace set one whose dialogue goes to trace as masked lines,
// each with "server:port" before it. Lines of connections in other threads
// never run into each other.
std::unique_ptr<platform::ByteStream> TracedConnection(std::ostream* trace, mail::TraceProtocol protocol,
                                                       const std::string& server, std::int32_t port);

}  // namespace workers
