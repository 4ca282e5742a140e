// The settings load as the agent does it at start-up: decipher, INI parse,
// configuration. The first byte chooses whether the rest is taken as the
// stored file (mostly failing to decipher) or as plain settings text that is
// enciphered first, so that the INI reader and the configuration see it.
#include "FuzzFiles.h"

#include "app/Config.h"
#include "platform/PlatformError.h"
#include "qorvutils/QorvExceptBase.h"
#include "textcoders/IniCoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    IniCoder coder(app::kSettingsKey);
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        bytes = coder.Encode(bytes);
    const std::string path =
        fuzzsupport::WriteInput("Vendalorn.ini", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    try {
        app::LoadSettings(coder, path);
    } catch (const QorvExceptBase&) {
    } catch (const platform::Error&) {
    }
    return 0;
}
