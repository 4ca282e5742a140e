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
        // The batched calls of a receiver first, then the single ones.
        pop.QueryPipelining();
        pop.ListUIDLs();
        pop.ListSizes();
        pop.SendCommands({"RETR 1", "RETR 2"});
        for (int i = 0; i < 2; ++i)
            if (pop.ReadStatus(100))
                pop.ReadText();
        pop.DeleteMessages({1, 2}, true);
        TLumoMsgList headers;
        pop.RetrieveAllMessagesOnlyHeaders(headers);
        TLumoMsg message;
        pop.RetrieveMessage(1, message);
        pop.GetUIDL(1);
        pop.DeleteMessage(1);
        pop.Disconnect();
    } catch (const platform::Error&) {
    }
    return 0;
}
