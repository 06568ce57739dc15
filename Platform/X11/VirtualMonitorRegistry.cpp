#include "Platform/X11/VirtualMonitorRegistry.h"

#include "Platform/Runtime/Queue.h"

#include <algorithm>

namespace platform {

void VirtualMonitorRegistry::add(xcb_atom_t name, std::function<void()> terminationHandler) {
    std::lock_guard guard(lock_);
    live_.insert_or_assign(name, Entry{std::move(terminationHandler), ++stamps_, false});
}

void VirtualMonitorRegistry::remove(xcb_atom_t name) {
    std::lock_guard guard(lock_);
    live_.erase(name);
}

bool VirtualMonitorRegistry::contains(xcb_atom_t name) {
    std::lock_guard guard(lock_);
    return live_.contains(name);
}

bool VirtualMonitorRegistry::isLive(xcb_atom_t name) {
    std::lock_guard guard(lock_);
    const auto entry = live_.find(name);
    return entry != live_.end() && !entry->second.terminated;
}

void VirtualMonitorRegistry::setIdentityListener(IdentityListener listener) {
    std::lock_guard guard(lock_);
    identity_ = std::move(listener);
}

void VirtualMonitorRegistry::tell(DisplayID id, std::optional<MonitorIdentity> what) {
    IdentityListener listener;
    {
        std::lock_guard guard(lock_);
        listener = identity_;
    }
    if (listener) listener(id, what);
}

VirtualMonitorRegistry::Stamp VirtualMonitorRegistry::stamp() {
    std::lock_guard guard(lock_);
    return stamps_;
}

void VirtualMonitorRegistry::lookedAt(const std::vector<xcb_atom_t>& present, Stamp readAfter) {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard guard(lock_);
        for (auto& [name, entry] : live_) {
            if (entry.terminated || entry.added > readAfter) continue;
            if (std::find(present.begin(), present.end(), name) != present.end()) continue;
            entry.terminated = true;
            if (entry.terminationHandler) handlers.push_back(entry.terminationHandler);
        }
    }
    for (auto& handler : handlers) mainQueue_->async(Task([handler] { handler(); }));
}

} // namespace platform
