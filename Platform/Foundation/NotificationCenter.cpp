/*
 * Keeps observers in a mutex-guarded map keyed by increasing tokens and calls those whose name
 * equals the posted one. Observing returns a Registration holding the centre and the token, and
 * resetting it erases that entry. Posting copies weak handler pointers under the lock and calls
 * them after releasing it.
 */
#include "Platform/Foundation/NotificationCenter.h"

#include <utility>
#include <vector>

namespace platform {

NotificationCenter::Registration::Registration(Registration&& other) noexcept
    : center_(std::exchange(other.center_, nullptr)), token_(std::exchange(other.token_, 0)) {}

NotificationCenter::Registration& NotificationCenter::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = std::exchange(other.center_, nullptr);
        token_ = std::exchange(other.token_, 0);
    }
    return *this;
}

void NotificationCenter::Registration::reset() {
    if (center_ && token_ != 0) center_->remove(token_);
    center_ = nullptr;
    token_ = 0;
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: registrations held by static objects may outlive any destruction order.
    static auto* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Registration NotificationCenter::observe(std::string_view name, Handler handler) {
    std::lock_guard lock(mutex_);
    const auto token = nextToken_++;
    observers_[token] = {std::string(name), std::make_shared<Handler>(std::move(handler))};
    return Registration(this, token);
}

void NotificationCenter::remove(std::uint64_t token) {
    // Declared before the lock so that it is destroyed after unlocking: a handler may own a
    // Registration whose destructor calls remove again, which would deadlock on the mutex.
    std::shared_ptr<Handler> dropped;
    std::lock_guard lock(mutex_);
    if (auto it = observers_.find(token); it != observers_.end()) {
        dropped = std::move(it->second.handler);
        observers_.erase(it);
    }
}

void NotificationCenter::post(std::string_view name) {
    std::vector<std::weak_ptr<Handler>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, observer] : observers_)
            if (observer.name == name) targets.push_back(observer.handler);
    }
    // Locking the weak pointer skips a handler removed since the snapshot and keeps a running one
    // alive even if it removes itself.
    for (auto& weak : targets)
        if (auto handler = weak.lock()) (*handler)();
}

} // namespace platform
