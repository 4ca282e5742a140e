/*
 * Wraps another ByteStream, forwarding each call to it and reporting traffic and connection events
 * to a tap. Open hands this stream's own settings to the inner stream before opening it, so they
 * must be set on the wrapper. Writes are shown to the tap before they are sent, so a failed write
 * still appears. Reads show only the bytes actually received. Every failure is reported as an
 * event and then rethrown unchanged.
 */
#include "platform/TracingStream.h"

namespace platform {

TracingStream::TracingStream(std::unique_ptr<ByteStream> inner, std::unique_ptr<StreamTap> tap)
    : inner_(std::move(inner)), tap_(std::move(tap))
{
}

void TracingStream::Open()
{
    // An address, when one is set, wins over the host name; the host is used only when the address
    // is empty.
    if (Address().empty())
        inner_->SetHost(Host());
    else
        inner_->SetAddress(Address());
    inner_->SetPort(Port());
    inner_->SetTimeout(Timeout());
    inner_->SetTls(Tls());
    inner_->SetEvents(WiredEvents());
    tap_->Event("connecting to " + PeerName() + (Tls().Mode == TlsMode::Implicit ? " with TLS" : ""));
    try {
        inner_->Open();
    } catch (const std::exception& e) {
        tap_->Event(std::string("failed: ") + e.what());
        throw;
    }
    tap_->Event("connected");
}

void TracingStream::Close()
{
    // "closed" is reported only while the inner stream says it is connected, but Close is
    // forwarded in every case.
    if (inner_->Connected())
        tap_->Event("closed");
    inner_->Close();
}

std::size_t TracingStream::Read(char* buffer, std::size_t size)
{
    std::size_t n = 0;
    try {
        n = inner_->Read(buffer, size);
    } catch (const std::exception& e) {
        tap_->Event(std::string("failed: ") + e.what());
        throw;
    }
    // Only the n bytes actually read reach the tap, not the whole buffer size.
    tap_->Received({buffer, n});
    return n;
}

void TracingStream::Write(std::string_view bytes)
{
    tap_->Sent(bytes);
    try {
        inner_->Write(bytes);
    } catch (const std::exception& e) {
        tap_->Event(std::string("failed: ") + e.what());
        throw;
    }
}

void TracingStream::StartTls()
{
    try {
        inner_->StartTls();
    } catch (const std::exception& e) {
        tap_->Event(std::string("TLS failed: ") + e.what());
        throw;
    }
    tap_->Event("TLS started");
}

}  // namespace platform
