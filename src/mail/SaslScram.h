#pragma once

#include "mail/SaslMechanism.h"

namespace mail::sasl {

enum class ScramHash { Sha1, Sha256 };

// SCRAM (RFC 5802, RFC 7677) without channel binding. The password never
// goes to the server: the client proves it knows the password, and the
// server must prove the same in its last message, or the sign-in fails.
// The password is used as its bytes (no SASLprep); the user name has its
// "=" and "," escaped. The server's iteration count is capped, so that no
// server can hold the client in the key derivation.
//
// nonce gives the client's nonce (printable, without ","); by default 24
// random bytes in Base64.
std::unique_ptr<Mechanism> MakeScram(ScramHash hash, const Credentials& credentials,
                                     const NonceSource& nonce = nullptr);

// The largest iteration count a server may ask for.
inline constexpr unsigned kScramMaxIterations = 1'000'000;

}  // namespace mail::sasl
