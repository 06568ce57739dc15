#pragma once

#include "Tests/Support/LogCapture.h"
#include "Tests/Support/SimDesktopFixture.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace testsupport {

// The simulated computer, with helpers for services that must be called on the main queue and for
// reading the log lines they write.
class MainQueueFixture : public SimDesktopFixture {
protected:
    // Runs f on the main queue (and whatever is ready after it) and returns its result; an
    // exception it throws is rethrown here.
    template <class F>
    auto onMain(F f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
        bool ran = false;
        mac.platform().mainQueue->async(platform::Task([&] {
            try {
                if constexpr (std::is_void_v<R>) f();
                else result.emplace(f());
            } catch (...) {
                error = std::current_exception();
            }
            ran = true;
        }));
        runtime->runUntilIdle();
        EXPECT_TRUE(ran);
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }

    // The log lines written from now until log() is called, each ending in a line feed, errors
    // with "ERROR " in front.
    void captureLog() {
        capture_.reset();
        capture_.emplace();
    }
    std::string log() {
        if (!capture_) return {};
        std::string text;
        for (auto& line : capture_->lines()) text += line + "\n";
        capture_.reset();
        return text;
    }

    static int occurrences(const std::string& text, const std::string& needle) {
        int count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
        return count;
    }

private:
    std::optional<LogCapture> capture_;
};

} // namespace testsupport
