#pragma once

#include <cstdint>
#include <source_location>
#include <string>

// Where an exception was raised: the library module, the qualified function
// name and the source line. Carried along for diagnosis, never shown to users.
struct QorvErrPos {
    std::string File;
    std::string Function;
    std::int32_t Line = 0;

    QorvErrPos() = default;
    QorvErrPos(std::string file, std::string function, std::int32_t line)
        : File(std::move(file)), Function(std::move(function)), Line(line)
    {
    }
    // The line defaults to the caller's, so raise sites name only module and function.
    QorvErrPos(std::string file, std::string function, std::source_location where = std::source_location::current())
        : File(std::move(file)), Function(std::move(function)), Line(static_cast<std::int32_t>(where.line()))
    {
    }
};
