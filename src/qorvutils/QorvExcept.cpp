/*
 * Supplies the message texts of the library's exceptions. Each class's GetErrorText looks up its
 * Code in a module table through TableText, and falls back to the general table or to a fixed
 * unknown text. what() returns that text, and the argument-taking classes first fill their Args
 * into it with ReplaceNumbered and FormatText. QorvExceptSys instead takes its Message from the
 * system's text for an errno value. Each what() result is kept in a mutable member, so the
 * returned pointer lives as long as the exception.
 */
#include "qorvutils/QorvExcept.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by Code from 0, so code 0 is the first entry and 20 the last; that last entry takes
// three arguments through "%s".
constexpr std::array<const char*, 21> kGeneralTexts = {
    "Nincs hiba!",
    "Ismeretlen hiba!",
    "Nincs elég memória!",
    "Hibás adatméret!",
    "Nem megengedett művelet!",
    "Ez a funkció még nem működőképes!",
    "Modul betöltése sikertelen!",
    "Modul leválasztása sikertelen!",
    "Hiányzó objektum!",
    "Érvénytelen objektum!",
    "Az érték túl nagy!",
    "Az érték túl kicsi!",
    "Az érték nem megengedett!",
    "Érvénytelen paraméter!",
    "Nem megengedett konverzió!",
    "Az objektum már létezik!",
    "Az adat már létezik!",
    "Az adat nem található!",
    "Érvénytelen adat!",
    "Adattípus ütközés!",
    "A \"%s %s\" futtatása során hibalépett fel! Hibkód: %s",
};
constexpr const char* kInterruptedText = "Inicializáció megszakadt";
constexpr const char* kUnknownText = "Ismeretlen hiba!";

// Code 550 is index 0 of the table below.
constexpr std::int32_t kIniFirst = 550;
constexpr std::array<const char*, 3> kIniTexts = {
    "A %1 állomány nem található!",
    "A %1 szekció nem található!",
    "A %1 kulcs nem található!",
};

// Fourteen entries for codes 650..663; code 653 is index 3.
constexpr std::int32_t kDateFirst = 650;
constexpr std::array<const char*, 14> kDateTexts = {
    "Érvénytelen dátum, vagy idő!",
    "Érvénytelen dátum!",
    "Érvénytelen idő!",
    "Érvénytelen év!",
    "Érvénytelen hónap!",
    "Érvénytelen nap!",
    "Érvénytelen óra!",
    "Érvénytelen perc!",
    "Érvénytelen másodperc!",
    "Érvénytelen dátum maszk!",
    "Dátum maszk igazítási hiba!",
    "Dátum maszk túl hosszú!",
    "Dátum tár olvasási hiba!",
    "Dátum tár írási hiba",
};

// Codes 700..714 map to indexes 0..14.
constexpr std::int32_t kFileFirst = 700;
constexpr std::array<const char*, 15> kFileTexts = {
    "A %1 megnyitása sikertelen!",
    "A %1 fájl olvasás sikertelen!",
    "A %1 fájl írása sikertelen!",
    "A %1 fájl módosítása sikertelen!",
    "A %1 fájl már létezik!",
    "A %1 fájl vagy könyvtár nem létezik!",
    "A %1 útvonalon nincs elég hely!\nSzükséges: %2; Rendelkezésre áll: %3",
    "A %1 útvonalra nem lehet írni!",
    "A %1 fájl nem törölhető!",
    "A %1 könyvtár nem hozható létre!",
    "A %1 könyvtár nem törölhető!",
    "A %1 nem könyvtár!",
    "A %1 nem fájl!",
    "A %1 nem fájlnév!",
    "A %1 nem könyvtárnév!",
};

// The table's text for code, or nullptr when the code lies outside the table.
template <std::size_t N>
const char* TableText(const std::array<const char*, N>& table, std::int32_t first, std::int32_t code)
{
    // For example, code 552 with first 550 gives index 2, while 553 gives nullptr, and each caller
    // then chooses its own fallback.
    if (code < first || code - first >= static_cast<std::int32_t>(N))
        return nullptr;
    return table[static_cast<std::size_t>(code - first)];
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The system's text for an errno value; empty when the system knows none.
std::string SystemText(int code)
{
    // strerrordesc_np gives nullptr for a value the system does not know, and the empty string
    // returned then is what QorvExceptSys tests; strerror_r is the GNU form returning a char
    // pointer, which may or may not point into buffer.
    if (strerrordesc_np(code) == nullptr)
        return {};
    char buffer[256] = {};
    return strerror_r(code, buffer, sizeof buffer);
}

std::string LastErrCodesText(int code, int lastError)
{
    char buffer[50] = {};
    std::snprintf(buffer, sizeof buffer, "System-error. Last ErrCodes: %d (%d)", code, lastError);
    return buffer;
}

}  // namespace

const char* QorvExceptBase::what() const noexcept
{
    // GetErrorText is virtual, so a subclass's text is used; if that is empty, the base's Message
    // or general text is used instead. Any exception while building the string yields a static
    // text, because what() is noexcept.
    try {
        whatText_ = GetErrorText();
        if (whatText_.empty())
            whatText_ = QorvExceptBase::GetErrorText();
    } catch (...) {
        return kUnknownText;
    }
    return whatText_.c_str();
}

bool QorvExceptBase::IsError() const
{
    // Codes 250..499 are interruptions; every other code, including -1, counts as an error.
    return Code < 250 || Code > 499;
}

bool QorvExceptBase::IsCritical() const
{
    if (IsCriticalClass())
        return true;
    // Combined with IsError, this holds for every code below 0 or above 499: -1 and 550 are
    // critical, 300 is not. Among 0..249 only the codes listed below are critical.
    if (IsError() && (Code < 0 || Code > 249))
        return true;
    switch (Code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
        return true;
    default:
        return false;
    }
}

bool QorvExceptBase::IsCriticalClass() const
{
    return false;
}

std::string QorvExceptBase::GetExtraInfo() const
{
    return {};
}

std::string QorvExceptBase::GetErrorText() const
{
    if (!Message.empty())
        return Message;
    return GeneralText();
}

std::string QorvExceptBase::GeneralText() const
{
    if (const char* text = TableText(kGeneralTexts, 0, Code))
        return text;
    if (Code == 250)
        return kInterruptedText;
    return kUnknownText;
}

std::string ReplaceNumbered(const std::string& text, const StrVector& args, StrVector* unused)
{
    std::vector<bool> used(args.size(), false);
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A "%" at the very end is copied as it stands.
        if (c != '%' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        const char next = text[i + 1];
        if (next == '%') {
            result += '%';
            ++i;
        } else if (next >= '1' && next <= '9') {
            // Example with three args: "%2" gives args[1]; "%12" reads 1 and then 12, which lies
            // beyond the list, so the digits "12" are copied.
            std::size_t end = i + 1;
            // Saturates, so an absurdly long digit run is simply "beyond the list".
            std::size_t number = 0;
            while (end < text.size() && IsDigit(text[end])) {
                if (number <= args.size())
                    number = number * 10 + static_cast<std::size_t>(text[end] - '0');
                ++end;
            }
            if (number <= args.size()) {
                // number starts at the first digit, which is 1..9, so number - 1 cannot underflow.
                result += args[number - 1];
                used[number - 1] = true;
            } else {
                result.append(text, i + 1, end - i - 1);
            }
            // end points past the digits, and the loop's ++i resumes there.
            i = end - 1;
        } else {
            result += c;
            result += next;
            ++i;
        }
    }
    // The used flags set above decide which arguments are handed back, in their original order.
    if (unused) {
        unused->clear();
        for (std::size_t n = 0; n < args.size(); ++n)
            if (!used[n])
                unused->push_back(args[n]);
    }
    return result;
}

const char* QorvExceptBaseArg::what() const noexcept
{
    try {
        // The text is formatted on every call and kept in a mutable member, so the returned
        // pointer stays valid.
        FormattedText = FormatText(GetErrorText());
    } catch (...) {
        return kUnknownText;
    }
    return FormattedText.c_str();
}

const StrVector& QorvExceptBaseArg::GetArgs() const
{
    return Args;
}

std::string QorvExceptBaseArg::FormatText(const std::string& text) const
{
    // Without arguments, any placeholders remain in the text.
    if (Args.empty())
        return text;
    StrVector unused;
    std::string result = ReplaceNumbered(text, Args, &unused);
    std::size_t next = 0;
    for (; next < unused.size(); ++next) {
        // Each left-over argument fills the first remaining "%s", searching from the start: "%1
        // and %s" with args a, b, c gives "a and b", and c is left for the step below.
        const std::size_t at = result.find("%s");
        if (at == std::string::npos)
            break;
        result.replace(at, 2, unused[next]);
    }
    // Arguments with no place left go after a line break, in parentheses and separated by commas,
    // such as "\n (c)".
    if (next < unused.size()) {
        result += "\n (";
        for (std::size_t n = next; n < unused.size(); ++n) {
            if (n != next)
                result += ", ";
            result += unused[n];
        }
        result += ")";
    }
    return result;
}

QorvExceptSys::QorvExceptSys(int systemCode, QorvErrPos pos, StrVector args)
    : QorvExceptBaseArg(systemCode, std::move(pos), std::move(args))
{
    // Code stays the errno value passed in; only Message and Args depend on whether the system has
    // a text for it.
    Message = SystemText(systemCode);
    if (!Message.empty())
        return;
    // No text for the code: strerror_r reports that as EINVAL, so the message
    // says so and names the code, which is then the only argument.
    const int lastError = EINVAL;
    Message = SystemText(lastError);
    Args.clear();
    // If even EINVAL has no text, a fixed English line carries both numbers and no arguments
    // remain.
    if (Message.empty())
        Message = LastErrCodesText(systemCode, lastError);
    else
        Args << systemCode;
}

std::string QorvFileExcept::GetErrorText() const
{
    // Codes outside 700..714 fall back to the general table, so code 13 still gets its general
    // text.
    if (const char* text = TableText(kFileTexts, kFileFirst, Code))
        return text;
    return GeneralText();
}

std::string QorvIniExcept::GetErrorText() const
{
    if (const char* text = TableText(kIniTexts, kIniFirst, Code))
        return text;
    // Unlike the file and date classes, codes outside 550..552 get the fixed unknown text rather
    // than the general table.
    return kUnknownText;
}

namespace qorvDate {

std::string QorvExceptDateTime::GetErrorText() const
{
    if (const char* text = TableText(kDateTexts, kDateFirst, Code))
        return text;
    return GeneralText();
}

}  // namespace qorvDate
