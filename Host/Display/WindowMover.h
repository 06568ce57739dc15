#pragma once

#include "LyntKit/Common/Geometry.h"
#include "Platform/Desktop/Accessibility.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// A window of another application, held as an accessibility element. Two values denote the same
// window exactly when they compare equal; a closed window's value stays valid, its requests fail.
using Window = platform::AXElement;
using platform::Pid;

// Reading and changing other applications' windows through accessibility, on the main queue.
// Every failure is silent: reads give an empty list, none or false, write results are ignored.
class WindowMover {
public:
    WindowMover() = delete;

    // In the order the application reports them.
    static std::vector<Window> windows(Pid pid);
    // The focused window, else the main window, else the first window.
    static std::optional<Window> frontWindow(Pid pid);
    static std::optional<lynt::Rect> frame(const Window& window);
    // The attribute's boolean value; false when unreadable or not a boolean.
    static bool boolValue(const Window& element, std::string_view attribute);
    // Position, size, then position again (an application may clamp the position to the old size).
    static void setFrame(const lynt::Rect& frame, const Window& window);
    // Fits the window into the rectangle: centred, 32 points below its top edge, at most 16
    // points narrower and 40 points lower; an application that refuses the size is only moved.
    static void move(const Window& window, const lynt::Rect& into);
    // Visible windows of other regular applications whose centre lies in the rectangle.
    static std::vector<Window> windowsOn(const lynt::Rect& rect);
    // The owning application's name, or "pid " and its process identifier.
    static std::string appName(const Window& window);
    // Raises the window and makes it main and focused in its application.
    static void makeMain(const Window& window, Pid pid);
};

} // namespace host
