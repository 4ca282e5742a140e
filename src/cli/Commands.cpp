#include "cli/Command.h"

namespace cli {

int RunCode(const Invocation& invocation);
int RunSettings(const Invocation& invocation);
int RunMail(const Invocation& invocation);
int RunRun(const Invocation& invocation);

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {
        {"code", "Encode or decode a text with INICODER or MIME", RunCode},
        {"mail", "Parse a stored message (.eml) and show or save its parts", RunMail},
        {"run", "Run the agent without a window: the schedule and its cycles", RunRun},
        {"settings", "Decode, encode or check the enciphered settings file", RunSettings},
    };
    return commands;
}

}  // namespace cli
