#pragma once

#include "Platform/Linux/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class XDesktop;

// An xev window on a test desktop, focused and past its first key, with the key and button
// events it received since read back from its output: the oracle for what a real X client sees.
class XevWindow {
public:
    struct Event {
        enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease } kind;
        std::uint32_t state = 0;
        std::uint32_t detail = 0; // keycode or button
        std::uint32_t keysym = 0;
    };

    // Nothing, with the reason in `why`, when xev cannot start or get the focus.
    static std::unique_ptr<XevWindow> open(const XDesktop& desktop, std::string& why);
    ~XevWindow();

    // The window's inside, in root coordinates.
    int x() const { return x_; }
    int y() const { return y_; }

    std::vector<Event> events() const;
    // Waits (bounded) until the events satisfy the condition; returns the events either way.
    std::vector<Event> waitFor(const std::function<bool(const std::vector<Event>&)>& done,
                               std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // The keysyms of the key presses, in order.
    static std::vector<std::uint32_t> pressedKeysyms(const std::vector<Event>& events);

private:
    XevWindow() = default;
    std::unique_ptr<platform::ChildProcess> process_;
    std::filesystem::path log_;
    int x_ = 0, y_ = 0;
    // Events of the key the window got before it was handed over.
    std::size_t skipped_ = 0;
};

} // namespace testsupport
