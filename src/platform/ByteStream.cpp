#include "platform/ByteStream.h"

#include "platform/PlatformError.h"

#include <cerrno>

namespace platform {

std::string ByteStream::PeerName() const
{
    const std::string& where = host_.empty() ? address_ : host_;
    if (where.find(':') != std::string::npos)
        return "[" + where + "]:" + std::to_string(port_);
    return where + ":" + std::to_string(port_);
}

void ByteStream::StartTls()
{
    Fail(EPROTONOSUPPORT, "TLS error: this connection to " + PeerName() + " cannot be encrypted");
}

void ByteStream::Fail(int errorCode, const std::string& text) const
{
    // The error event's handler may close this stream; the text is copied
    // first so that nothing it refers to can go away under it.
    const std::string message = text;
    if (events_.error)
        events_.error(errorCode, message);
    throw SocketError(message, errorCode);
}

}  // namespace platform
