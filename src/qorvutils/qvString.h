#pragma once

#include <string>

// A byte string that can be filled printf-style.
class qvString : public std::string {
public:
    using std::string::string;
    qvString() = default;
    qvString(const std::string& text) : std::string(text) {}

    // Replaces the content with the formatted text and returns the string itself.
    qvString& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
