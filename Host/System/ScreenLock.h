#pragma once

#include <string_view>

namespace host {

// Locks the computer at once or after a delay; one delayed lock at most, shared by the whole process.
// Every call must be made on the main queue.
class ScreenLock {
public:
    ScreenLock() = delete;

    static void lock(std::string_view reason);
    // Replaces any pending delayed lock. A delay that is not a finite positive number locks at
    // the next turn of the main queue.
    static void lock(double afterSeconds, std::string_view reason);
    static void cancelPendingLock(std::string_view because);
    static bool isPending();

private:
    static void lockNow();
};

} // namespace host
