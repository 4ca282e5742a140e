#pragma once

#include "app/Config.h"
#include "receive/MessageAtHand.h"

namespace receive {

// The first inbox of S whose identification rule matches the message, or
// null. Subject and sender rules work on the listed headers (and lower-case
// the message's From); a body rule loads the full message, and a failed load
// only makes that inbox not match. Each message gets one decoder for all the
// inboxes tried.
const stInBox* Identify(const stServer& S, MessageAtHand& message);

// Whether handling the listed message will fetch its full text: when an
// inbox identifies by the body, when foreign mail is copied (fhMoveTo), or
// when its headers alone match an inbox, which then stores it.
bool NeedsText(const stServer& S, ListedMessage& listed);

}  // namespace receive
