#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// The platform's own exceptions: failures of the facilities below the program
// (sockets, masks, data-set files, streams, conversions) and calls made in the
// wrong state. They carry one plain message and are kept apart from the
// foundation library's coded exceptions, which have their own family.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

class SocketError : public Error {
public:
    SocketError(const std::string& message, int errorCode) : Error(message), errorCode_(errorCode) {}
    // The system's error number, or 0 where the failure has none.
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

class MaskError : public Error {
public:
    using Error::Error;
};

class DatabaseError : public Error {
public:
    using Error::Error;
};

class StreamError : public Error {
public:
    using Error::Error;
};

class ConversionError : public Error {
public:
    using Error::Error;
};

}  // namespace platform
