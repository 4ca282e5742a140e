#pragma once

#include "app/Config.h"
#include "mail/LumoMsg.h"
#include "receive/CycleValues.h"
#include "receive/MessageAtHand.h"
#include "receive/StoreContext.h"

#include <string>
#include <vector>

namespace receive {

// Handles a message that no inbox of S identified, as S.ForeignHanding says,
// and tells whether it is to be deleted on the server: fhNone keeps it;
// fhDelete deletes it; fhMoveTo loads it and writes it as a mail file
// (CycleStamp + ordinal + ".eml") into its dated folder below
// S.ForeignDirRoot, then deletes it. A message with dangerous attachments is
// logged, one line each, not copied, and deleted; one that cannot be loaded
// stays. Raises what rebuilding and writing raise; the message then stays.
bool HandleForeign(const stServer& S, MessageAtHand& message, const StoreContext& context);

// The attachments whose names, upper-cased, contain "VENDALORN": names that
// could stand for the program's own files. A foreign message with any of
// them is not copied.
std::vector<std::string> DangerousAttachments(const TLumoMsg& message);

// The folder of foreign-mail copies: the root, then per type the cycle's
// year, month and day as sub-folders. An empty root is the working folder.
std::string ForeignFolder(const std::string& root, enDirType type, const CycleValues& cycle);

// The message as a mail file, every line ended by CR LF, rebuilt from its
// fields and attachments. The attachments are written for the rebuilding
// into tempFolder under names of their own and removed again, whatever
// happens. Raises what the rebuilding raises: platform::Error for a sender
// without "@", platform::StreamError for an attachment that cannot be
// written or read back.
std::string RebuildMailFile(TLumoMsg& message, const std::string& tempFolder);

// A private folder for the temporary files of one cycle (mkdtemp in the
// system's temporary folder), made when first asked for and removed with
// everything in it when the object goes.
class CycleTempFolder {
public:
    CycleTempFolder() = default;
    ~CycleTempFolder();
    CycleTempFolder(const CycleTempFolder&) = delete;
    CycleTempFolder& operator=(const CycleTempFolder&) = delete;

    // The folder's path with a trailing "/"; raises QorvExceptSys when it cannot be made.
    const std::string& Path();
    // Removes the folder with everything in it; a later Path makes a new one.
    void Remove();

private:
    std::string path_;
};

}  // namespace receive
