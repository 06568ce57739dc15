#pragma once

#include "Platform/Desktop/Events.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace platform {

class Queue;
class XConnection;

// A person's input anywhere on the desktop, seen as XInput 2 raw events on the root from every
// master device. Events whose source is an XTEST device (the host's own input, or any other
// program that fakes input) are left out. Handlers run on the given queue.
class X11EventMonitor {
public:
    // One raw event as XInput 2 delivers it.
    struct RawEvent {
        std::uint16_t type = 0; // XI_RawKeyPress ... XI_RawMotion
        std::uint16_t sourceDevice = 0;
        std::uint32_t detail = 0; // keycode or button
    };

    // The event a raw event stands for, updating the buttons the person holds (bit i: button
    // i + 1); nothing for input from an XTEST device or an event of no interest.
    static std::optional<CGEvent> personEvent(const RawEvent& raw, const std::unordered_set<std::uint16_t>& xtestDevices,
                                              std::uint32_t& heldButtons);

    // `excludeXtest` false lets XTEST input through too (for checking the monitor on a desktop that
    // has no other input device).
    static std::unique_ptr<X11EventMonitor> open(const std::string& display, std::shared_ptr<Queue> queue,
                                                 std::string& error, bool excludeXtest = true);
    ~X11EventMonitor();
    X11EventMonitor(const X11EventMonitor&) = delete;
    X11EventMonitor& operator=(const X11EventMonitor&) = delete;

    MonitorToken add(EventMask mask, EventSystem::GlobalHandler handler, MonitorToken token);
    void remove(MonitorToken token);

private:
    X11EventMonitor(std::shared_ptr<XConnection> connection, std::shared_ptr<Queue> queue, std::uint8_t opcode,
                    bool excludeXtest);
    void findXtestDevices();
    void select();
    void run();
    void handle(const RawEvent& raw);

    struct Entry {
        MonitorToken token;
        EventMask mask;
        std::shared_ptr<EventSystem::GlobalHandler> handler;
    };

    std::shared_ptr<XConnection> connection_;
    std::shared_ptr<Queue> queue_;
    const std::uint8_t opcode_;
    const bool excludeXtest_;
    std::mutex lock_;
    std::vector<Entry> entries_;
    std::unordered_set<std::uint16_t> xtestDevices_;
    std::uint32_t heldButtons_ = 0;
    bool motionSelected_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace platform
