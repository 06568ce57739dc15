#pragma once

#include <gtest/gtest.h>

#include <optional>

namespace testsupport {

// The error of type Error that f throws, or nothing (and a test failure) when it throws none.
template <class Error, class F>
std::optional<Error> thrown(F&& f) {
    try {
        f();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    return std::nullopt;
}

} // namespace testsupport
