#pragma once

#include "Platform/Desktop/Accessibility.h"
#include "Platform/X11/X11Clients.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// Other applications' windows through the window manager: an element is a process and one of its
// managed client windows. Writes go to the window manager as a pager's requests and are read back
// within a bound, so a request the window manager refuses or changes shows in the next read, as
// an application's refusal does. X has no permission for this: the process is always trusted.
class X11Accessibility : public Accessibility {
public:
    explicit X11Accessibility(std::shared_ptr<X11Clients> clients) : clients_(std::move(clients)) {}

    AXElement createApplication(Pid pid) override { return {pid, 0}; }
    AXError copyAttributeValue(const AXElement& element, std::string_view attribute, AXValue& value) override;
    AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) override;
    AXError performAction(const AXElement& element, std::string_view action) override;
    AXError pid(const AXElement& element, Pid& pid) override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithOptions(bool) override { return true; }

private:
    struct Reached {
        std::vector<ClientFacts> windows; // the process's windows, front to back
        xcb_window_t active = XCB_WINDOW_NONE;
        std::optional<ClientFacts> window; // the element's own, for a window element
    };
    // The element's process and window as they are now; success or why not.
    AXError reach(const AXElement& element, Reached& reached);
    X11Clients::Deadline deadline(const AXElement& element);
    // The window the application shows first: its front visible window, else its front window.
    static std::optional<xcb_window_t> mainWindow(const Reached& reached);
    // Waits (bounded) until the window's frame shows the request, or the window manager has
    // settled on another.
    void awaitFrame(const AXElement& element, const Rect& before, std::optional<Point> origin, std::optional<Size> size);
    void awaitState(const AXElement& element, bool hidden, bool fullScreen, bool wantHidden);

    std::shared_ptr<X11Clients> clients_;
    std::mutex lock_;
    std::map<std::pair<Pid, std::uint64_t>, float> timeouts_;
    std::atomic<std::size_t> timeoutCount_{0};
};

} // namespace platform
