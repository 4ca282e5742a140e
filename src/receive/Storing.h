#pragma once

#include "app/Config.h"
#include "receive/MessageAtHand.h"
#include "receive/StoreContext.h"

#include <map>
#include <string>

namespace receive {

// The processes that stored messages asked for, each named once, started in
// name order at the end of the cycle.
using ProcessMap = std::map<std::string, enProcCallType>;

// Stores a matched message into inbox B: the subject file, the body file
// (without the preserved-names block) and the attachments, all named after
// the cycle's stamp and the message's ordinal, and notes B's processes.
//
// Attachments: when the body carries preserved names, every attachment a pair
// names is stored under the pair's name (made safe, each attachment once);
// otherwise B's rules pick them by mask, with a log line for a mask that
// finds several, none, or is malformed. Two rules with the same extension
// write the same file: the later one replaces the earlier.
//
// The files appear together or not at all (StagedFiles). True when they are
// all in place; false when the full message could not be loaded, and then
// nothing is written. Raises what writing raises (QorvExceptSys naming the
// path, platform::Error).
bool StoreMatched(MessageAtHand& message, const stInBox& B, const StoreContext& context, ProcessMap& processes);

}  // namespace receive
