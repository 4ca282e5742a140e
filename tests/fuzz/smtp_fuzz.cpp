// The SMTP client's reply reading: the fuzz input is everything the server
// says, whatever the client asks. The first byte chooses whether the client
// logs in; a session connects, sends one message to two groups and quits.
#include "FuzzServer.h"

#include "mail/LumoSMTP.h"
#include "platform/PlatformError.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    TLumoSMTP smtp(std::make_unique<fuzzsupport::FuzzServer>(data + 1, size - 1));
    smtp.Host = "127.0.0.1";
    smtp.NeedAuth = (data[0] & 1) != 0;
    smtp.UserName = "user";
    smtp.Password = "secret";
    TLumoMsg message;
    message.From = "sender@example.org";
    message.SendTo = "a@example.org, b@example.org";
    message.CC = "c@example.org";
    message.Subject = "fuzz";
    message.Text = {"line one", ".line two"};
    try {
        smtp.Connect();
        if (smtp.Failed())
            return 0;
        smtp.SendTheMessage(message);
        smtp.Disconnect();
    } catch (const platform::Error&) {
    }
    return 0;
}
