#pragma once

#include "Platform/Linux/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class MutterSandbox;

// A GTK 3 window filled by a text view, on a sandbox's Wayland desktop, that records what it
// receives: the view's whole text after each change, and every key press and release the window
// sees (keysym name and modifier state) in order.
class WaylandTextRecorder {
public:
    // Nothing when GTK 3 for Python is missing or the window did not get the keyboard focus.
    static std::unique_ptr<WaylandTextRecorder> start(const MutterSandbox& desktop);

    std::string text() const;
    // "press a 0", "release Control_L 4", ... in order.
    std::vector<std::string> keys() const;
    // The client's own output, for failure messages.
    std::string output() const;

private:
    WaylandTextRecorder() = default;

    std::filesystem::path folder_;
    std::unique_ptr<platform::ChildProcess> process_;
};

} // namespace testsupport
