#pragma once

#include "platform/ByteStream.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Hears the bytes of one connection as they pass, in the order they pass.
class StreamTap {
public:
    virtual ~StreamTap() = default;
    virtual void Sent(std::string_view bytes) = 0;
    virtual void Received(std::string_view bytes) = 0;
    // Something happened to the connection itself ("connecting to host:port").
    virtual void Event(const std::string& what) = 0;
};

// A stream that does what the stream inside it does and shows every byte to
// a tap: the protocol dialogue of a client, seen from outside the client.
// Where to connect, the time-out, the encryption and the events are handed on
// when the connection opens.
class TracingStream final : public ByteStream {
public:
    TracingStream(std::unique_ptr<ByteStream> inner, std::unique_ptr<StreamTap> tap);

    void Open() override;
    void Close() override;
    bool Connected() const override { return inner_->Connected(); }
    std::size_t Read(char* buffer, std::size_t size) override;
    void Write(std::string_view bytes) override;
    void StartTls() override;
    bool Encrypted() const override { return inner_->Encrypted(); }
    std::optional<TlsCertificate> PeerCertificate() const override { return inner_->PeerCertificate(); }
    void Interrupt() override { inner_->Interrupt(); }

private:
    std::unique_ptr<ByteStream> inner_;
    std::unique_ptr<StreamTap> tap_;
};

}  // namespace platform
