#pragma once

#include "Host/Display/BroughtWindows.h"
#include "Host/Display/LYVirtualDisplay.h"
#include "LyntKit/Wire/SessionRecords.h"
#include "Platform/Desktop/Displays.h"
#include "Platform/Runtime/WorkItem.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The one virtual display the host keeps: made or reused for the device in session, switched to
// its HiDPI mode, and removed some time after the session ends. Main queue only.
class VirtualDisplayManager : public std::enable_shared_from_this<VirtualDisplayManager> {
public:
    struct Ensured {
        platform::DisplayID id = 0;
        // The rate the display accepted: the requested one, or 60 when only that was accepted.
        double refreshRate = 0;
        friend bool operator==(const Ensured&, const Ensured&) = default;
    };

    // Observes the application's will-terminate notification for the manager's whole life.
    static std::shared_ptr<VirtualDisplayManager> make();
    ~VirtualDisplayManager();
    VirtualDisplayManager(const VirtualDisplayManager&) = delete;
    VirtualDisplayManager& operator=(const VirtualDisplayManager&) = delete;

    // Claims the display for `owner` (a session's identifier), cancelling a pending teardown, and
    // makes a new one when there is none, it is too small, it belongs to another serial or the
    // orientation changed. Applies W × H points in HiDPI at the rate, or at 60 when a faster rate
    // is refused. Throws DisplayError.
    Ensured ensure(const std::string& owner, std::uint32_t serial, int pointWidth, int pointHeight,
                   double refreshRate);

    // Waits (50 ms between checks, at most 80 checks) until the display really runs W × H points
    // at twice the pixels, selecting that mode as needed; then the display's information. After
    // about 4 s it gives up, logs why and returns what the display has. Await it from a coroutine
    // on the main queue.
    asio::awaitable<lynt::DisplayInfo> settledInfo(int pointWidth, int pointHeight, double refreshRate);

    // The owner's release: after the delay (seconds) the brought windows go back and the display
    // is removed, unless another ensure came first. Another owner's release does nothing.
    void release(const std::string& owner, double afterSeconds);

    // Whether ensure would make a new display for this request.
    bool needsNewDisplay(std::uint32_t serial, int pointWidth, int pointHeight) const;

    // The current display, for reading (none when there is no display).
    const LYVirtualDisplay* display() const { return display_.get(); }
    platform::DisplayID displayID() const { return display_ ? display_->displayID() : 0; }
    const std::optional<std::string>& owner() const { return owner_; }
    // The windows brought onto the display; the same list for the manager's whole life.
    const std::shared_ptr<BroughtWindows>& brought() const { return brought_; }

    static constexpr int maxSettleChecks = 80;
    // The display's maximum pixels (both sides: it is square) for a request.
    static std::uint32_t maxPixelsFor(int pointWidth, int pointHeight);

private:
    enum class ModeSwitch { switched, refused, noSuchMode };

    VirtualDisplayManager();
    ModeSwitch selectHiDPIMode(int pointWidth, int pointHeight);
    std::vector<platform::DisplayMode> availableModes() const;
    std::optional<lynt::DisplayInfo> currentInfo(double fallbackRefresh) const;
    std::optional<lynt::DisplayInfo> settled(int pointWidth, int pointHeight, double refreshRate) const;
    int putBackBrought();
    void cancelTeardown();
    void teardown(const std::string& owner);
    void finishTeardown(const std::string& owner);
    void quitting();

    std::shared_ptr<LYVirtualDisplay> display_;
    std::uint32_t serial_ = 0;
    bool landscape_ = false;
    std::optional<std::string> owner_;
    std::shared_ptr<platform::WorkItem> pendingTeardown_;
    std::optional<platform::ObserverToken> terminateObserver_;
    std::shared_ptr<BroughtWindows> brought_ = std::make_shared<BroughtWindows>();
};

} // namespace host
