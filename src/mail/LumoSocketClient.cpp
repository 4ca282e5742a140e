#include "mail/LumoSocketClient.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <charconv>

namespace mail {

std::uint16_t PortFromText(const std::string& text, std::uint16_t fallback)
{
    std::string_view digits = text;
    while (!digits.empty() && static_cast<unsigned char>(digits.front()) <= ' ')
        digits.remove_prefix(1);
    while (!digits.empty() && static_cast<unsigned char>(digits.back()) <= ' ')
        digits.remove_suffix(1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return fallback;
    return static_cast<std::uint16_t>(value);
}

TLumoSocketClient::TLumoSocketClient(std::unique_ptr<platform::ByteStream> stream, std::uint16_t defaultPort)
    : Port(std::to_string(defaultPort)), stream_(std::move(stream)), defaultPort_(defaultPort)
{
    platform::ByteStream::Events events;
    events.lookup = [this] {
        if (OnLookup)
            OnLookup(this, *stream_);
    };
    events.connecting = [this] {
        if (OnConnecting)
            OnConnecting(this, *stream_);
    };
    events.connect = [this] {
        connected_ = true;
        if (OnConnect)
            OnConnect(stream_.get());
    };
    events.disconnect = [this] {
        connected_ = false;
        if (TNotifyEvent& event = DisconnectEvent())
            event(stream_.get());
    };
    events.error = [this](int code, const std::string& text) { SocketFailed(code, text); };
    stream_->SetEvents(std::move(events));
}

bool TLumoSocketClient::OpenConnection()
{
    stream_->SetPort(PortFromText(Port, defaultPort_));
    if (lumo_IsIPAddress(Host))
        stream_->SetAddress(Host);
    else
        stream_->SetHost(Host);
    failed_ = false;
    try {
        stream_->Open();
    } catch (const platform::Error&) {
        failed_ = true;
        return false;
    }
    return connected_;
}

void TLumoSocketClient::CloseConnection()
{
    stream_->Close();
    connected_ = false;
}

void TLumoSocketClient::SendText(const std::string& text)
{
    stream_->Write(text);
    if (OnSendTextToSocket)
        OnSendTextToSocket(this, text);
}

void TLumoSocketClient::ReadSome(std::string& text, std::size_t maxBytes)
{
    const std::size_t before = text.size();
    text.resize(before + maxBytes);
    std::size_t got = 0;
    try {
        got = stream_->Read(text.data() + before, maxBytes);
    } catch (...) {
        text.resize(before);
        throw;
    }
    text.resize(before + got);
}

void TLumoSocketClient::RaiseReceived(const std::string& text)
{
    if (OnReceiveTextFromSocket)
        OnReceiveTextFromSocket(this, text);
}

void TLumoSocketClient::RaiseError(void* sender, std::int32_t code, const std::string& text)
{
    if (OnError)
        OnError(sender, code, text);
}

void TLumoSocketClient::UpgradeConnection(bool readBeyond)
{
    if (readBeyond)
        FailUpgrade("sent more after its go-ahead for TLS (an injection?); connection closed");
    stream_->StartTls();
}

void TLumoSocketClient::FailUpgrade(const std::string& reason)
{
    const std::string text = "TLS error: " + stream_->PeerName() + " " + reason;
    SocketFailed(EPROTO, text);
    throw platform::SocketError(text, EPROTO);
}

}  // namespace mail
