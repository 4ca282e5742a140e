#pragma once

#include <cstdint>
#include <string>

namespace platform {

// How a connection is encrypted.
enum class TlsMode : std::uint8_t {
    None,      // plain text
    StartTls,  // plain text first, upgraded by the protocol's command (STLS, STARTTLS)
    Implicit,  // TLS from the first byte (POP3S, IMAPS, SMTPS)
};

// What a client needs to encrypt its connection.
struct TlsSettings {
    TlsMode Mode = TlsMode::None;
    // A CA certificate file (PEM) trusted beside the system's certificates; empty: none.
    std::string CaFile;
    // Checking the server's certificate and its name; off only on explicit request.
    bool Verify = true;

    bool operator==(const TlsSettings&) const = default;
};

// The certificate a server showed in the TLS handshake, for people to read.
struct TlsCertificate {
    std::string Subject;  // distinguished name, RFC 2253 form ("CN=mail.example.com,O=Example")
    std::string Issuer;
    std::string NotAfter;  // "yyyy-mm-dd hh:mm:ss UTC"
};

}  // namespace platform
