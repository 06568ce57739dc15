#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Whether `done` becomes true within a generous real-time limit, for state a real server or
// program reaches on its own time; polled every 20 ms.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

} // namespace testsupport
