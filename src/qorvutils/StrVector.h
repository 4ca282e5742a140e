#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "qorvutils/QvVector.h"

// A vector of strings; the argument list of the foundation exceptions, built at
// the raise site as StrVector() << path << size.
class StrVector : public QvVector<std::string> {
public:
    StrVector() = default;
    explicit StrVector(std::string only) { push_back(std::move(only)); }
    StrVector(const std::vector<std::string>& other) : QvVector<std::string>(other) {}

    StrVector& operator<<(const char* text)
    {
        emplace_back(text ? text : "");
        return *this;
    }
    StrVector& operator<<(const std::string& text)
    {
        push_back(text);
        return *this;
    }
    StrVector& operator<<(std::string_view text)
    {
        emplace_back(text);
        return *this;
    }
    // Numbers are written in decimal, with a minus sign when negative.
    template <std::integral Number>
    StrVector& operator<<(Number number)
    {
        push_back(std::to_string(number));
        return *this;
    }
};
