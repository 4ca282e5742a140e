#pragma once

#include "mail/SaslMechanism.h"

namespace mail::sasl {

// The OAuth 2.0 mechanisms: the access token goes in the first message.
// A server that refuses the token answers with a challenge holding its error
// (JSON); the client notes it as ServerReason and answers as the mechanism
// wants (XOAUTH2: an empty line; OAUTHBEARER: a single byte 0x01, RFC 7628),
// after which the server reports the failure.
std::unique_ptr<Mechanism> MakeXOAuth2(const Credentials& credentials);
std::unique_ptr<Mechanism> MakeOAuthBearer(const Credentials& credentials);

}  // namespace mail::sasl
