#pragma once

#include "Platform/Desktop/VirtualDisplays.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class Queue;

// The virtual displays' monitors that are live, for the watcher that terminates those the
// desktop drops. A look at the server is stamped before it is read: a monitor made while the
// look was under way is missing from what it read without having been dropped.
class VirtualMonitorRegistry {
public:
    // What the server cannot tell of a monitor without outputs, for whoever lists displays.
    struct MonitorIdentity {
        std::uint32_t vendor = 0;
        std::uint32_t model = 0;
        double refreshRate = 0;
        friend bool operator==(const MonitorIdentity&, const MonitorIdentity&) = default;
    };
    // Told a monitor's identity when it is made or its mode changes, and nothing when it goes.
    using IdentityListener = std::function<void(DisplayID, std::optional<MonitorIdentity>)>;
    using Stamp = std::uint64_t;

    explicit VirtualMonitorRegistry(std::shared_ptr<Queue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    void add(xcb_atom_t name, std::function<void()> terminationHandler);
    void remove(xcb_atom_t name);
    bool contains(xcb_atom_t name);
    // Live and not terminated.
    bool isLive(xcb_atom_t name);

    void setIdentityListener(IdentityListener listener);
    void tell(DisplayID id, std::optional<MonitorIdentity> what);

    // Taken before the server is read.
    Stamp stamp();
    // Every display added before `readAfter` whose monitor is not among `present` is terminated,
    // once: its handler runs on the main queue.
    void lookedAt(const std::vector<xcb_atom_t>& present, Stamp readAfter);

private:
    struct Entry {
        std::function<void()> terminationHandler;
        Stamp added = 0;
        bool terminated = false;
    };
    std::shared_ptr<Queue> mainQueue_;
    std::mutex lock_;
    std::map<xcb_atom_t, Entry> live_;
    Stamp stamps_ = 0;
    IdentityListener identity_;
};

} // namespace platform
