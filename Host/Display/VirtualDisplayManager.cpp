#include "Host/Display/VirtualDisplayManager.h"

#include "Host/Display/DisplayError.h"
#include "Host/Display/PlatformGeometry.h"
#include "Host/Display/MainQueue.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Runtime/Coroutine.h"

#include <algorithm>
#include <chrono>

namespace host {

using namespace platform;
using namespace std::chrono_literals;
using lynt::LyntLog;

namespace {

constexpr const char* displayName = "Ovalis";
constexpr double pixelsPerInch = 220;
constexpr double fallbackRate = 60;
// After a refused switch the mode is selected again this many checks later.
constexpr int checksAfterRefusal = 10;

// Without a scale per display the mode that settles is the plain one, as many pixels as points.
bool perDisplayHiDPI() { return desktop().virtualDisplays == nullptr || desktop().virtualDisplays->hasPerDisplayHiDPI(); }

std::uint32_t pixelScale() { return perDisplayHiDPI() ? 2 : 1; }

// The display is square and has to hold the longer side at two pixels per point: 1440 x 900 needs
// 2880.
std::uint32_t neededSide(int pointWidth, int pointHeight) {
    return 2 * std::uint32_t(std::max(pointWidth, pointHeight));
}

// The number after @ is the width in pixels, not a refresh rate: 1440x900@2880 is a HiDPI mode.
std::string modeText(const DisplayMode& mode) {
    return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" + std::to_string(mode.pixelWidth);
}

lynt::DisplayInfo infoOf(const DisplayMode& mode, double fallbackRefresh) {
    return {mode.width, mode.height, mode.pixelWidth, mode.pixelHeight,
            mode.refreshRate == 0 ? fallbackRefresh : mode.refreshRate};
}

} // namespace

std::shared_ptr<VirtualDisplayManager> VirtualDisplayManager::make() {
    std::shared_ptr<VirtualDisplayManager> manager(new VirtualDisplayManager());
    std::weak_ptr<VirtualDisplayManager> weak = manager;
    manager->terminateObserver_ = desktop().workspace->observeWillTerminate([weak] {
        if (auto self = weak.lock()) self->quitting();
    });
    return manager;
}

VirtualDisplayManager::VirtualDisplayManager() = default;

VirtualDisplayManager::~VirtualDisplayManager() {
    // A wait still pending when the run ends may release the manager after the platform is gone.
    if (terminateObserver_ && desktop().workspace) desktop().workspace->removeWillTerminateObserver(*terminateObserver_);
    cancelTeardown();
}

// Rounds up to a multiple of 64: 1470 points need 2940 pixels, and (2940 + 63) / 64 * 64 gives
// 2944.
std::uint32_t VirtualDisplayManager::maxPixelsFor(int pointWidth, int pointHeight) {
    const std::uint32_t side = neededSide(pointWidth, pointHeight);
    return (side + 63) / 64 * 64;
}

// Compares the bare need with the rounded maximum, so growing from 1470 to 1472 points, which
// needs 2944, still reuses the display. A smaller request fits too. Equal sides count as portrait.
bool VirtualDisplayManager::needsNewDisplay(std::uint32_t serial, int pointWidth, int pointHeight) const {
    if (!display_) return true;
    return display_->maxPixelsWide() < neededSide(pointWidth, pointHeight) || serial != serial_ ||
           (pointHeight < pointWidth) != landscape_;
}

// The claim comes before the checks: when this throws, the caller is already the owner and any
// pending teardown is cancelled, so it takes a release from that caller to start the removal
// again.
VirtualDisplayManager::Ensured VirtualDisplayManager::ensure(const std::string& owner, std::uint32_t serial,
                                                             int pointWidth, int pointHeight, double refreshRate) {
    mainqueue::require("VirtualDisplayManager::ensure");
    cancelTeardown();
    owner_ = owner;
    // Sizes come from the device's viewport through the display arithmetic, which keeps them in
    // range; anything else is refused rather than wrapped.
    constexpr int maxPoints = 1 << 14;
    if (pointWidth <= 0 || pointHeight <= 0 || pointWidth > maxPoints || pointHeight > maxPoints ||
        !std::isfinite(refreshRate) || refreshRate <= 0)
        throw DisplayError::applyFailed();

    if (display_ && needsNewDisplay(serial, pointWidth, pointHeight)) {
        // Another device's windows go home while the display they are on still exists.
        if (serial != serial_) putBackBrought();
        display_.reset();
    }
    if (!display_) {
        if (!LYVirtualDisplay::isSupported()) throw DisplayError::unsupported();
        const std::uint32_t side = maxPixelsFor(pointWidth, pointHeight);
        // The physical size follows from the pixels at a fixed density: 2880 / 220 * 25.4 is about
        // 333 mm a side.
        const double millimetres = side / pixelsPerInch * 25.4;
        auto made = LYVirtualDisplay::make(displayName, side, side, {millimetres, millimetres}, serial);
        if (!made) throw DisplayError::createFailed();
        std::weak_ptr<VirtualDisplayManager> weak = weak_from_this();
        // The manager holds the display and the display holds this callback, so a strong reference
        // here would keep both alive.
        made->onTerminate = [weak] {
            auto self = weak.lock();
            if (!self) return;
            // The system has already moved the windows that were on it.
            self->display_.reset();
            self->brought_->entries.clear();
        };
        display_ = std::move(made);
        serial_ = serial;
        landscape_ = pointHeight < pointWidth;
    }

    const auto width = std::uint32_t(pointWidth), height = std::uint32_t(pointHeight);
    // The rate returned is the one accepted. A refused 120 is tried again at 60, while a request
    // for 60 or less has no second attempt.
    if (display_->apply(width, height, refreshRate, true)) return {display_->displayID(), refreshRate};
    if (refreshRate > fallbackRate && display_->apply(width, height, fallbackRate, true))
        return {display_->displayID(), fallbackRate};
    throw DisplayError::applyFailed();
}

std::vector<DisplayMode> VirtualDisplayManager::availableModes() const {
    const DisplayID id = displayID();
    if (id == 0) return {};
    return desktop().displays->allModes(id, true);
}

VirtualDisplayManager::ModeSwitch VirtualDisplayManager::selectHiDPIMode(int pointWidth, int pointHeight) {
    const auto modes = availableModes();
    const auto match = std::find_if(modes.begin(), modes.end(), [&](const DisplayMode& m) {
        return m.width == std::uint32_t(pointWidth) && m.height == std::uint32_t(pointHeight) &&
               m.pixelWidth == 2 * std::uint32_t(pointWidth);
    });
    if (match == modes.end()) return ModeSwitch::noSuchMode;
    const CGError error = desktop().displays->setMode(displayID(), *match);
    if (error == CGError::success) return ModeSwitch::switched;
    LyntLog::info("host: HiDPI switch refused (" + std::to_string(std::int32_t(error)) + "), trying again");
    return ModeSwitch::refused;
}

std::optional<lynt::DisplayInfo> VirtualDisplayManager::currentInfo(double fallbackRefresh) const {
    const DisplayID id = displayID();
    if (id == 0) return std::nullopt;
    const auto mode = desktop().displays->currentMode(id);
    if (!mode) return std::nullopt;
    return infoOf(*mode, fallbackRefresh);
}

std::optional<lynt::DisplayInfo> VirtualDisplayManager::settled(int pointWidth, int pointHeight,
                                                                double refreshRate) const {
    const DisplayID id = displayID();
    if (id == 0) return std::nullopt;
    const auto mode = desktop().displays->currentMode(id);
    if (!mode || mode->width != std::uint32_t(pointWidth) || mode->height != std::uint32_t(pointHeight) ||
        mode->pixelWidth != pixelScale() * std::uint32_t(pointWidth))
        return std::nullopt;
    return infoOf(*mode, refreshRate);
}

asio::awaitable<lynt::DisplayInfo> VirtualDisplayManager::settledInfo(int pointWidth, int pointHeight,
                                                                      double refreshRate) {
    // Other main-queue work (another ensure included) runs while this waits: every check
    // re-reads the current display, and the manager stays alive until the wait is over.
    mainqueue::require("VirtualDisplayManager::settledInfo");
    const auto self = shared_from_this();
    bool selected = false;
    int wait = 0;
    for (int check = 1;; ++check) {
        if (auto info = settled(pointWidth, pointHeight, refreshRate)) co_return *info;
        if (check == maxSettleChecks) break;
        if (!selected && perDisplayHiDPI()) {
            if (wait > 0) --wait;
            if (wait == 0) {
                switch (selectHiDPIMode(pointWidth, pointHeight)) {
                case ModeSwitch::switched: selected = true; break;
                case ModeSwitch::refused: wait = checksAfterRefusal; break;
                case ModeSwitch::noSuchMode: break;
                }
            }
        }
        co_await platform::delay(50ms);
    }

    const auto current = displayID() != 0 ? desktop().displays->currentMode(displayID()) : std::nullopt;
    std::string modes;
    for (auto& mode : availableModes()) modes += (modes.empty() ? "" : " ") + modeText(mode);
    LyntLog::error("host: " + std::to_string(pointWidth) + "x" + std::to_string(pointHeight) +
                   " HiDPI didn't take (selected: " + (selected ? "true" : "false") + ", current " +
                   (current ? modeText(*current) : "none") + "); modes: " + modes);
    if (auto info = currentInfo(refreshRate)) co_return *info;
    co_return lynt::DisplayInfo{pointWidth, pointHeight, pixelScale() * std::int64_t(pointWidth),
                                pixelScale() * std::int64_t(pointHeight), refreshRate};
}

// A repeated release by the owner replaces the earlier one, and the delay starts again. A negative
// or non-finite delay counts as 0.
void VirtualDisplayManager::release(const std::string& owner, double afterSeconds) {
    mainqueue::require("VirtualDisplayManager::release");
    if (!owner_ || *owner_ != owner) return;
    cancelTeardown();
    std::weak_ptr<VirtualDisplayManager> weak = weak_from_this();
    pendingTeardown_ = WorkItem::make([weak, owner] {
        if (auto self = weak.lock()) self->teardown(owner);
    });
    mainqueue::queue().asyncAfter(mainqueue::seconds(afterSeconds), pendingTeardown_);
}

void VirtualDisplayManager::teardown(const std::string& owner) {
    if (owner_ != owner) return;
    const int putBack = putBackBrought();
    std::weak_ptr<VirtualDisplayManager> weak = weak_from_this();
    // Kept as the pending teardown, so that an ensure before it runs keeps the display.
    pendingTeardown_ = WorkItem::make([weak, owner] {
        if (auto self = weak.lock()) self->finishTeardown(owner);
    });
    // Moved windows need a moment to arrive before their display disappears under them.
    if (putBack > 0) mainqueue::queue().asyncAfter(300ms, pendingTeardown_);
    else mainqueue::queue().async(pendingTeardown_);
}

void VirtualDisplayManager::finishTeardown(const std::string& owner) {
    if (owner_ != owner) return;
    display_.reset();
    owner_.reset();
    pendingTeardown_.reset();
}

void VirtualDisplayManager::cancelTeardown() {
    if (pendingTeardown_) pendingTeardown_->cancel();
    pendingTeardown_.reset();
}

int VirtualDisplayManager::putBackBrought() {
    const DisplayID id = displayID();
    if (id == 0) {
        brought_->entries.clear();
        return 0;
    }
    return brought_->putBack(toLynt(desktop().displays->bounds(id)));
}

void VirtualDisplayManager::quitting() {
    if (putBackBrought() > 0) desktop().workspace->runCurrentRunLoop(0.3);
}

} // namespace host
