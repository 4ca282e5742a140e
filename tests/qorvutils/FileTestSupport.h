#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qorvutils/QorvExcept.h"

// Runs action and expects the file library's coded error with the given
// first argument (the path the error names).
template <typename Action>
void ExpectFileError(Action action, int code, const std::string& firstArg)
{
    try {
        action();
        ADD_FAILURE() << "no error, expected code " << code;
    } catch (const QorvFileExcept& e) {
        EXPECT_EQ(e.Code, code) << e.what();
        ASSERT_FALSE(e.Args.empty());
        EXPECT_EQ(e.Args[0], firstArg);
    }
}
