#pragma once

#include "Host/Capture/ScreenCapturer.h"
#include "Host/Display/BroughtWindows.h"
#include "Host/Net/FramePacer.h"
#include "LyntKit/Common/Geometry.h"
#include "LyntKit/Wire/Message.h"
#include "LyntKit/Wire/SessionRecords.h"
#include "Platform/Desktop/Displays.h"
#include "Platform/Media/CompressionSession.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {
class Queue;
class ScreenCaptureService;
} // namespace platform

namespace host {

class VirtualDisplayManager;

// Turns the device's viewport into a running picture stream: picks the picture source (the
// session's virtual display shaped like the device, or a display of the computer the device asked to see),
// its size, frame rate, codec and bit rate, builds encoder and capture, and tells the device
// (`displays`, `welcome`). A newer rebuild always wins: each carries the generation it started
// with and stops at its next check once that changed. Main queue only.
class StreamSetup : public std::enable_shared_from_this<StreamSetup> {
public:
    // What the stream needs of its session; every call is made on the main queue. Closures hold
    // the session weakly: a session that is gone counts as ended.
    struct Session {
        // The session's identity: the owner of the virtual display.
        std::string owner;
        std::function<bool()> ended;
        std::function<std::optional<lynt::Hello>()> hello;
        std::function<void(const lynt::Message&)> send;
        // For `welcome`.
        std::function<std::string()> hostID;
        std::function<std::string()> hostName;
        // Hands the picture source's bounds to the channel's queue for the input injector;
        // `centreCursor` also moves the cursor to their centre.
        std::function<void(const lynt::Rect& bounds, bool centreCursor)> setInputBounds;
        std::function<lynt::ScreenMode()> wantedScreenMode;
        std::function<bool()> moveHereActive;
        // A display settle guard that saved the arrangement now, for the virtual display with this
        // identifier (0: none yet); the closure it returns starts its watch. None: no guard.
        std::function<std::function<void()>(platform::DisplayID)> makeSettleGuard;
        // At the end of every rebuild that reached the device: screen mode and UDP offer.
        std::function<void()> streamStarted;
    };

    // Where encoders and the capture come from (tests give their own).
    struct Media {
        // Null: the system's encoders and the process's capture service.
        std::shared_ptr<platform::CompressionSessionFactory> encoders;
        platform::ScreenCaptureService* capture;
    };

    static constexpr int minFPS = 30;
    static constexpr int maxFPS = 120;

    static std::shared_ptr<StreamSetup> make(Session session, std::shared_ptr<VirtualDisplayManager> displays,
                                             std::shared_ptr<FramePacer> pacer, Media media = {nullptr, nullptr});

    // A rebuild for the viewport; nothing before the hello or after the end.
    void configure(const lynt::Viewport& viewport);
    // The rebuild itself, a coroutine on the main queue. It holds the setup only while it runs,
    // never across a suspension, and stops at the first check after a newer rebuild began.
    static asio::awaitable<void> restartStream(std::weak_ptr<StreamSetup> setup, int pointWidth, int pointHeight,
                                               std::uint32_t serial, int fps, bool preferHEVC,
                                               std::uint64_t generation);

    // The device asked to see one of the computer's displays (0: the session's virtual display).
    void showDisplay(std::uint32_t id);
    // The computer's displays changed: the device gets the new list, a vanished shown display falls
    // back to the virtual display, and input follows the picture source.
    void screenParametersChanged();
    void refreshInputBounds();
    // The session ends: no rebuild goes on, the capture stops in the background.
    void end();

    std::uint64_t generation() const { return generation_; }
    platform::DisplayID displayID() const { return displayID_; }
    std::uint32_t shownDisplay() const { return shownDisplay_; }
    platform::DisplayID pictureSource() const { return pictureSource_; }
    const std::optional<lynt::Viewport>& lastViewport() const { return lastViewport_; }
    const std::shared_ptr<ScreenCapturer>& capturer() const { return capturer_; }
    const std::shared_ptr<FramePacer>& pacer() const { return pacer_; }

    // The stream size for a display of this many pixels: within the viewport and at most
    // 3840 × 2160 pixels' worth, even, and at least 320 × 180.
    static std::pair<std::int64_t, std::int64_t> fit(std::int64_t width, std::int64_t height,
                                                     const std::optional<lynt::Viewport>& into);
    static std::int64_t bitrate(const lynt::DisplayInfo& info, std::int64_t fps);
    // The virtual display's serial for a device: the same for every session of that device.
    static std::uint32_t serial(const std::string& deviceID);
    static int frameRate(std::int64_t maxFPS);
    // Appends the window to the brought list (with a short accessibility time-out) unless it is
    // there already.
    static void remember(BroughtWindows& brought, const Window& window, std::optional<lynt::Rect> frame);

private:
    StreamSetup(Session session, std::shared_ptr<VirtualDisplayManager> displays, std::shared_ptr<FramePacer> pacer,
                Media media);

    bool isCurrent(std::uint64_t generation) const;
    bool moveHereActive() const;
    void failed(std::exception_ptr error);
    void captureStopped(const platform::StreamError& error);
    void fitWindows(const std::vector<Window>& windows, const lynt::Rect& bounds);
    void sendDisplays();
    platform::ScreenCaptureService& captureService() const;

    Session session_;
    // The server's: a rebuild that outlives it stops.
    std::weak_ptr<VirtualDisplayManager> displays_;
    std::shared_ptr<FramePacer> pacer_;
    Media media_;

    std::uint64_t generation_ = 0;
    std::optional<lynt::Viewport> lastViewport_;
    platform::DisplayID displayID_ = 0;
    std::uint32_t shownDisplay_ = 0;
    platform::DisplayID pictureSource_ = 0;
    std::function<void()> settle_;
    std::shared_ptr<ScreenCapturer> capturer_;
};

} // namespace host
