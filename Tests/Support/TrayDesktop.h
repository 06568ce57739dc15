#pragma once

// An X desktop for tests of the application shell: an XDesktop (Xvfb at 1920x1080 with openbox)
// and on request an XEmbed system tray (trayer) at the top or bottom edge, all stopped by their
// pids. DISPLAY points this process and its children at it while it lives. Check `available()`
// and skip with `why()` when a program is missing or does not start.
//
//   testsupport::TrayDesktop desktop;
//   if (!desktop.available()) GTEST_SKIP() << desktop.why();
//   desktop.startTray(testsupport::TrayDesktop::Edge::bottom);
//   auto windows = desktop.windows("Ovalis Host");     // visible ones, with their geometry

#include "Tests/Support/ScopedVariable.h"
#include "Tests/Support/XDesktop.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class TrayDesktop {
public:
    enum class Edge { top, bottom };
    struct Window {
        unsigned long id = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };

    static constexpr int width = 1920;
    static constexpr int height = 1080;
    static constexpr int trayHeight = 24;

    TrayDesktop();
    ~TrayDesktop();
    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& display() const;

    // Starts the tray along an edge, icons at its right end; false when it does not appear.
    bool startTray(Edge edge);
    // The tray's panel window (grown to its icons), once it has one icon or more.
    std::optional<Window> trayIcons() const;

    // The mapped windows whose name is exactly `name`.
    std::vector<Window> windows(const std::string& name) const;
    // Clicks (`count` in a row: 2 is a double-click) of a button (1 left, 3 right) at a point of the screen.
    void click(int x, int y, int count = 1, int button = 1) const;
    // Keys typed into a window after it is activated.
    void key(unsigned long window, const std::string& keys) const;

private:
    std::string why_;
    std::unique_ptr<XDesktop> desktop_;
    std::unique_ptr<platform::ChildProcess> tray_;
    std::unique_ptr<ScopedVariable> displayVariable_;
};

} // namespace testsupport
