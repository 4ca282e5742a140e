#include "qorvutils/qvString.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

qvString& qvString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        va_end(args);
        clear();
        return *this;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    // Up to the first zero byte, as a "%c" of 0 ends the text.
    assign(buffer.data());
    return *this;
}
