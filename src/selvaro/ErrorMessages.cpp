/*
 * Maps a result code to its fixed message by using the code as an index into an eleven-entry
 * table. Any code outside 0 to 10, negative or too large, gets the separate unknown-error text
 * instead.
 */
#include "selvaro/ErrorMessages.h"

#include <array>

namespace selvaro {

const char* ErrorMessage(int code)
{
    // Static and constexpr, so each returned pointer is a string literal that stays valid for the
    // whole run of the program.
    static constexpr std::array<const char*, 11> kMessages = {
        "A művelet nem okozott hibát.",
        "A konfigurációs fájl nem található!",
        "A megadott elérési út nem található!",
        "Nem megfelelő fájl!",
        "A fájl tartalma nem megfelelő!",
        "Fájl olvasási hiba!",
        "Fájl írási hiba!",
        "A megadott szolgáltatás nem található!",
        "A kulcs nem található!",
        "A gépen több szerver is található!",
        "A rendszer sérült!",
    };
    if (code < 0 || code >= static_cast<int>(kMessages.size()))
        return "Ismeretlen hiba!";
    return kMessages[static_cast<std::size_t>(code)];
}

}  // namespace selvaro
