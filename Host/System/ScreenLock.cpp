#include "Host/System/ScreenLock.h"

#include "LyntKit/Log/LyntLog.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Queue.h"
#include "Platform/Runtime/WorkItem.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace host {

using namespace platform;
using lynt::LyntLog;

namespace {

// Non-null exactly while a delayed lock waits; the item clears it through lock when it runs.
std::shared_ptr<WorkItem> pending;

void requireMainQueue() {
    if (!desktop().mainQueue->isCurrent()) throw std::logic_error("ScreenLock used off the main queue");
}

void cancelPending() {
    if (pending) pending->cancel();
    pending.reset();
}

} // namespace

void ScreenLock::lock(std::string_view reason) {
    requireMainQueue();
    cancelPending();
    LyntLog::info("host: locking the computer: " + std::string(reason));
    lockNow();
}

void ScreenLock::lock(double afterSeconds, std::string_view reason) {
    requireMainQueue();
    cancelPending();
    // Bounded so that the conversion to the clock's nanoseconds cannot overflow.
    const double delay = std::isfinite(afterSeconds) && afterSeconds > 0 ? std::min(afterSeconds, 1e9) : 0;
    LyntLog::info("host: lock on disconnect waits " + std::to_string(static_cast<long long>(delay)) +
                  " s for the device to come back");
    pending = WorkItem::make([why = std::string(reason)] { ScreenLock::lock(why); });
    desktop().mainQueue->asyncAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delay)), pending);
}

void ScreenLock::cancelPendingLock(std::string_view because) {
    requireMainQueue();
    if (!pending) return;
    cancelPending();
    LyntLog::info("host: pending lock cancelled: " + std::string(because));
}

bool ScreenLock::isPending() { return pending != nullptr; }

void ScreenLock::lockNow() {
    auto& system = *desktop().system;
    if (system.lockScreenImmediate()) return;
    if (system.launch("/usr/bin/pmset", {"displaysleepnow"})) return;
    LyntLog::error("host: couldn't lock the computer");
}

} // namespace host
