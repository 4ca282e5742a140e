#include "cli/Command.h"

namespace cli {

int RunCode(const Invocation& invocation);

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {
        {"code", "Encode or decode a text with INICODER or MIME", RunCode},
    };
    return commands;
}

}  // namespace cli
