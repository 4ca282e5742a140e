#pragma once

#include "platform/ByteStream.h"

#include <string>

namespace platform {

// The blocking TCP client socket: a host name is looked up with getaddrinfo
// (IPv4 and IPv6, each address tried in turn), a numeric address is used
// directly. Connecting, reading and writing each wait at most Timeout(), so a
// server that accepts and then falls silent cannot hold the caller for ever.
class ClientSocket final : public ByteStream {
public:
    ClientSocket() = default;
    ~ClientSocket() override;

    void Open() override;
    void Close() override;
    bool Connected() const override { return fd_ >= 0; }
    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view bytes) override;

private:
    // Waits until the socket is ready for the given poll events; false on time-out.
    bool WaitFor(short events) const;
    // Fails with errno's code and the system's text for that code.
    [[noreturn]] void FailWithErrno(int errorCode, const std::string& action) const;

    int fd_ = -1;
};

// The local machine's host name, as the system reports it.
std::string LocalHostName();

}  // namespace platform
