#include "cli/Command.h"

namespace cli {

int RunCode(const Invocation& invocation);
int RunSettings(const Invocation& invocation);

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {
        {"code", "Encode or decode a text with INICODER or MIME", RunCode},
        {"settings", "Decode, encode or check the enciphered settings file", RunSettings},
    };
    return commands;
}

}  // namespace cli
