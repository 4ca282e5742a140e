// The POP3 client's reply reading: the fuzz input is everything the server
// says, whatever the client asks. A session walks the client's whole public
// call order; any refusal or closed connection may end it, nothing may crash
// or hang.
#include "FuzzServer.h"

#include "mail/LumoPOP3.h"
#include "platform/PlatformError.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TLumoPOP pop(std::make_unique<fuzzsupport::FuzzServer>(data, size));
    pop.Host = "127.0.0.1";
    pop.UserId = "user";
    pop.UserPasswd = "secret";
    pop.GetUIDLsOnRetrieve = true;
    try {
        pop.Connect();
        if (pop.Failed() || !pop.Login())
            return 0;
        pop.Init();
        TLumoMsgList headers;
        pop.RetrieveAllMessagesOnlyHeaders(headers);
        TLumoMsg message;
        pop.RetrieveMessage(1, message);
        pop.RetrieveHeaders(1);
        pop.GetUIDL(1);
        pop.DeleteMessage(1);
        pop.Disconnect();
    } catch (const platform::Error&) {
    }
    return 0;
}
