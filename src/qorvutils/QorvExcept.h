#pragma once

#include <cstdint>
#include <string>

#include "qorvutils/QorvErrPos.h"
#include "qorvutils/QorvExceptBase.h"
#include "qorvutils/StrVector.h"

// Fills the placeholders %1..%9 (and longer numbers) of text from args.
// "%%" gives "%"; a number beyond the list gives its digits alone; any other
// "%x" stays as it is. When unused is given, it receives the arguments no
// placeholder took, in their order (all of them when none was replaced).
std::string ReplaceNumbered(const std::string& text, const StrVector& args, StrVector* unused = nullptr);

// An exception whose message takes arguments: what() fills them into the
// code's text, first by number, then into "%s" in order, and appends any left
// over in parentheses so no argument is ever lost from the message.
class QorvExceptBaseArg : public QorvExceptBase {
public:
    mutable std::string FormattedText;  // the text last returned by what()
    StrVector Args;

    QorvExceptBaseArg(std::int32_t code, StrVector args = {}) : QorvExceptBase(code), Args(std::move(args)) {}
    QorvExceptBaseArg(std::int32_t code, QorvErrPos pos, StrVector args = {})
        : QorvExceptBase(code, std::move(pos)), Args(std::move(args))
    {
    }

    const char* what() const noexcept override;
    virtual const StrVector& GetArgs() const;
    virtual std::string FormatText(const std::string& text) const;
};

// An operating-system failure: Code is the errno value and Message the
// system's text for it; the raise site's arguments (such as the path) follow
// the text in parentheses.
class QorvExceptSys : public QorvExceptBaseArg {
public:
    QorvExceptSys(int systemCode, QorvErrPos pos, StrVector args = {});
};

// File utilities, codes 700..714; argument 1 is the path.
class QorvFileExcept : public QorvExceptBaseArg {
public:
    using QorvExceptBaseArg::QorvExceptBaseArg;
    std::string GetErrorText() const override;
};

// INI handler, codes 550..552; the argument is the missing name.
class QorvIniExcept : public QorvExceptBaseArg {
public:
    using QorvExceptBaseArg::QorvExceptBaseArg;
    std::string GetErrorText() const override;
};

namespace qorvDate {

// Date and time classes, codes 650..663.
class QorvExceptDateTime : public QorvExceptBaseArg {
public:
    using QorvExceptBaseArg::QorvExceptBaseArg;
    std::string GetErrorText() const override;
};

}  // namespace qorvDate
