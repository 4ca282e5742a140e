#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "qorvutils/QorvErrPos.h"

// Root of the foundation library's exceptions. Each carries a numeric code
// whose Hungarian text comes from the code table of the raising module, or an
// explicit message (code -1). Codes 250..499 are interruptions, not errors.
class QorvExceptBase : public std::exception {
public:
    std::string Message;     // explicit message; empty unless a constructor sets it
    std::int32_t Code = -1;  // -1: no code, Message says it all
    QorvErrPos Pos;

    explicit QorvExceptBase(std::int32_t code) : Code(code) {}
    QorvExceptBase(std::int32_t code, QorvErrPos pos) : Code(code), Pos(std::move(pos)) {}
    explicit QorvExceptBase(std::string message) : Message(std::move(message)) {}
    explicit QorvExceptBase(const char* message) : Message(message) {}
    ~QorvExceptBase() override = default;

    const char* what() const noexcept override;
    virtual bool IsError() const;
    virtual bool IsCritical() const;
    virtual bool IsCriticalClass() const;
    virtual std::string GetExtraInfo() const;
    // The unformatted text: what the log shows after "Műveleti hiba: ".
    virtual std::string GetErrorText() const;

protected:
    // The general table's text for Code (Message not consulted).
    std::string GeneralText() const;

private:
    mutable std::string whatText_;  // keeps what()'s result alive with the object
};

// Raised by the checked element access of QvVector.
class QvVectorExcept : public QorvExceptBase {
public:
    QvVectorExcept() : QorvExceptBase("Hiányzó elem!") {}
};
