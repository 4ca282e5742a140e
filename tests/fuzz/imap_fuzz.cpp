// The IMAP client's reply reading: the fuzz input is everything the server
// says, whatever the client asks. A session walks the client's whole public
// call order; any refusal or closed connection may end it, nothing may crash
// or hang.
#include "FuzzServer.h"

#include "mail/LumoIMAP.h"
#include "platform/PlatformError.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TLumoIMAP imap(std::make_unique<fuzzsupport::FuzzServer>(data, size));
    imap.Host = "127.0.0.1";
    imap.UserId = "user";
    imap.UserPasswd = "secret";
    try {
        if (!imap.Connect() || !imap.Login() || !imap.SelectFolder("INBOX"))
            return 0;
        // The batched calls of a receiver first, then the single ones.
        imap.StartFetch(false, "1:*", "(UID RFC822.SIZE)", 0);
        while (imap.NextFetched()) {
        }
        imap.StartFetch(true, "1:3", "(BODY.PEEK[])", 100);
        while (imap.NextFetched()) {
        }
        imap.FlagDeleted(true, "1:3");
        TLumoMsgList headers;
        imap.RetrieveAllMessagesOnlyHeaders(headers);
        TLumoMsg message;
        imap.RetrieveMessage(1, message);
        imap.DeleteMessage(1);
        imap.Expunge();
        imap.Disconnect();
    } catch (const platform::Error&) {
    }
    return 0;
}
