// The message parser on any bytes, as a stored or received message: it may
// refuse a message with platform::Error, never crash or hang.
#include "mail/LumoMsg.h"
#include "platform/PlatformError.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TLumoMsg message;
    try {
        message.SetRawMailText(bytes);
        // A second parse into the same object appends, as the full text of a
        // message listed by its headers does.
        message.SetRawMailText(bytes);
    } catch (const platform::Error&) {
    }
    return 0;
}
