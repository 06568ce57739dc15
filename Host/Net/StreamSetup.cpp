#include "Host/Net/StreamSetup.h"

#include "Host/Display/DisplayArrangement.h"
#include "Host/Display/DisplayError.h"
#include "Host/Display/PlatformGeometry.h"
#include "Host/Display/VirtualDisplayManager.h"
#include "Host/Display/WindowMover.h"
#include "Host/Encode/EncoderError.h"
#include "Host/System/MacDisplays.h"
#include "LyntKit/Common/DisplayMath.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Coroutine.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace host {

namespace {

using lynt::LyntLog;

// Limits the area, not the sides: 5120x1440 has 7,372,800 pixels and passes under the limit of
// 8,294,400.
constexpr double kMaxStreamPixels = 3840.0 * 2160.0;
// In seconds. Accessibility calls wait for the window's app, so one that hangs could otherwise
// hold up the caller for longer.
constexpr float kBroughtWindowTimeout = 0.25f;

// The log form and the device's form of a failure.
struct ErrorTexts {
    std::string description;
    std::string localized;
};

ErrorTexts texts(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DisplayError& e) {
        return {e.description(), e.what()};
    } catch (const EncoderError& e) {
        return {e.description(), e.what()};
    } catch (const CaptureError& e) {
        return {e.description(), e.what()};
    } catch (const platform::StreamError& e) {
        return {e.description(), e.what()};
    } catch (const std::exception& e) {
        return {e.what(), e.what()};
    }
}

// Runs the work on the queue and resumes the calling coroutine on its own queue afterwards, so
// that the other queue never sees half of a change.
asio::awaitable<void> runOn(std::shared_ptr<platform::Queue> queue, std::function<void()> work) {
    auto executor = co_await asio::this_coro::executor;
    // The caller must run on a platform queue: for any other executor target() returns null and
    // there is no queue to come home to.
    std::shared_ptr<platform::Queue> home = executor.template target<platform::QueueExecutor>()->queue();
    // A named initiation: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto initiation = [queue, home, work = std::move(work)](auto handler) mutable {
        // The completion handler can be moved but not copied, and it has to last through two hops,
        // so it is kept in shared storage.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        queue->async(platform::Task([home, shared, work = std::move(work)] {
            work();
            home->async(platform::Task([shared]() mutable { std::move(*shared)(); }));
        }));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation, asio::use_awaitable);
}

// The coroutine's own parameter keeps the capturer alive until the stop has finished.
asio::awaitable<void> stopInBackground(std::shared_ptr<ScreenCapturer> capturer) { co_await capturer->stop(); }

bool isActive(platform::DisplayID id) {
    const auto active = DisplayArrangement::activeDisplays();
    return std::find(active.begin(), active.end(), id) != active.end();
}

lynt::Rect boundsOf(platform::DisplayID id) { return toLynt(platform::desktop().displays->bounds(id)); }

std::string displayName(std::uint32_t id) { return id == 0 ? "Lynt's display" : "display " + std::to_string(id); }

} // namespace

std::shared_ptr<StreamSetup> StreamSetup::make(Session session, std::shared_ptr<VirtualDisplayManager> displays,
                                               std::shared_ptr<FramePacer> pacer, Media media) {
    return std::shared_ptr<StreamSetup>(
        new StreamSetup(std::move(session), std::move(displays), std::move(pacer), std::move(media)));
}

StreamSetup::StreamSetup(Session session, std::shared_ptr<VirtualDisplayManager> displays,
                         std::shared_ptr<FramePacer> pacer, Media media)
    : session_(std::move(session)), displays_(std::move(displays)), pacer_(std::move(pacer)),
      media_(std::move(media)) {
    if (!media_.encoders) media_.encoders = platform::systemCompressionSessionFactory();
}

// The scale is never above 1 and obeys the viewport first, then the pixel limit. 5120x2880 into
// 2560x1600 gives min(0.56, 0.5, 1) = 0.5 and so 2560x1440; with no viewport the pixel limit gives
// 0.75 and 3840x2160.
std::pair<std::int64_t, std::int64_t> StreamSetup::fit(std::int64_t width, std::int64_t height,
                                                       const std::optional<lynt::Viewport>& into) {
    if (width <= 0 || height <= 0) return {1280, 720};
    const double w = double(width), h = double(height);
    double scale = 1;
    if (into && into->pixelWidth > 0 && into->pixelHeight > 0)
        scale = std::min({double(into->pixelHeight) / h, double(into->pixelWidth) / w, 1.0});
    scale = std::min(scale, std::sqrt(kMaxStreamPixels / (w * h)));
    // Rounds half the side and doubles it, so the result is even: 1081 at scale 1 becomes 1082.
    const auto even = [scale](double side) { return 2 * std::int64_t(std::round(scale * side * 0.5)); };
    return {std::max<std::int64_t>(even(w), 320), std::max<std::int64_t>(even(h), 180)};
}

// 1920x1080 at 60 fps comes to 14,929,920 bits a second, and at 120 fps to 19,906,560 with the
// lower rate per pixel. 3840x2160 at 60 would be 59.7 million and is cut to 40 million; small
// pictures get at least 6 million.
std::int64_t StreamSetup::bitrate(const lynt::DisplayInfo& info, std::int64_t fps) {
    const double bitsPerPixel = fps <= 60 ? 0.12 : 0.08;
    const double cap = fps <= 60 ? 40'000'000 : 60'000'000;
    const double rate = bitsPerPixel * double(fps) * double(info.pixelWidth) * double(info.pixelHeight);
    return std::int64_t(std::clamp(rate, 6'000'000.0, cap));
}

std::uint32_t StreamSetup::serial(const std::string& deviceID) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : deviceID) {
        hash ^= byte;
        hash *= 16777619u;
    }
    // Never 0, and a device keeps its display's identity across sessions.
    return (hash & 0x7FFFFFFEu) | 1u;
}

// The parameter hides the class's own maxFPS, hence the full name for the upper bound. Clamping
// before the cast keeps a huge value from the device within int.
int StreamSetup::frameRate(std::int64_t maxFPS) { return int(std::clamp<std::int64_t>(maxFPS, minFPS, StreamSetup::maxFPS)); }

void StreamSetup::remember(BroughtWindows& brought, const Window& window, std::optional<lynt::Rect> frame) {
    if (brought.contains(window)) return;
    platform::desktop().accessibility->setMessagingTimeout(window, kBroughtWindowTimeout);
    brought.entries.push_back({window, frame});
}

platform::ScreenCaptureService& StreamSetup::captureService() const {
    return media_.capture ? *media_.capture : platform::screenCaptureService();
}

bool StreamSetup::moveHereActive() const { return session_.moveHereActive && session_.moveHereActive(); }

bool StreamSetup::isCurrent(std::uint64_t generation) const {
    // configure and end both raise generation_, so a rebuild started earlier stops being current
    // at once.
    return generation == generation_ && !session_.ended();
}

void StreamSetup::configure(const lynt::Viewport& viewport) {
    if (session_.ended()) return;
    const auto hello = session_.hello();
    if (!hello) return;
    lastViewport_ = viewport;
    const std::uint64_t generation = ++generation_;
    const auto points = lynt::DisplayMath::macPoints(viewport);
    const bool preferHEVC = !hello->codecs.empty() && hello->codecs.front() == lynt::name(lynt::VideoCodec::hevc);
    platform::spawn(platform::desktop().mainQueue,
                    restartStream(weak_from_this(), int(points.width), int(points.height), serial(hello->deviceID),
                            frameRate(hello->maxFPS), preferHEVC, generation));
}

void StreamSetup::failed(std::exception_ptr error) {
    const auto [description, localized] = texts(error);
    LyntLog::error("host: stream didn't start: " + description);
    session_.send(lynt::Message::Notice{{lynt::Notice::Kind::error, "The screen didn\u2019t start", localized}});
}

asio::awaitable<void> StreamSetup::restartStream(std::weak_ptr<StreamSetup> weak, int pointWidth, int pointHeight,
                                                 std::uint32_t serial, int fps, bool preferHEVC,
                                                 std::uint64_t generation) {
    // Across a suspension the setup is held only weakly; `resume` takes it back while this
    // rebuild is still the current one.
    auto resume = [&weak, generation] {
        auto setup = weak.lock();
        return setup && setup->isCurrent(generation) ? setup : nullptr;
    };
    auto self = resume();
    if (!self) co_return;

    if (auto old = std::move(self->capturer_)) {
        self.reset();
        co_await old->stop();
        if (!(self = resume())) co_return;
    }
    auto videoQueue = self->pacer_->queue();
    auto resetVideo = [pacer = self->pacer_] { pacer->reset(); };
    self.reset();
    co_await runOn(videoQueue, resetVideo);
    if (!(self = resume())) co_return;

    auto displays = self->displays_.lock();
    if (!displays) co_return;
    const bool needsNew = displays->needsNewDisplay(serial, pointWidth, pointHeight);
    std::vector<Window> listed;
    if (needsNew && self->displayID_ != 0) listed = WindowMover::windowsOn(boundsOf(self->displayID_));
    if (needsNew && !self->settle_ && self->session_.makeSettleGuard &&
        self->session_.wantedScreenMode() == lynt::ScreenMode::extend && !self->moveHereActive())
        self->settle_ = self->session_.makeSettleGuard(displays->displayID());

    VirtualDisplayManager::Ensured ensured;
    try {
        ensured = displays->ensure(self->session_.owner, serial, pointWidth, pointHeight, double(fps));
    } catch (const DisplayError&) {
        self->failed(std::current_exception());
        co_return;
    }
    fps = int(std::lround(ensured.refreshRate));
    self.reset();
    const lynt::DisplayInfo settled = co_await displays->settledInfo(pointWidth, pointHeight, ensured.refreshRate);
    displays.reset();
    if (!(self = resume())) co_return;
    self->displayID_ = ensured.id;

    if (!listed.empty()) self->fitWindows(listed, boundsOf(self->displayID_));
    if (auto start = std::exchange(self->settle_, nullptr)) start();

    // The picture source: a display of the computer the device asked for, else the virtual display.
    platform::DisplayID source = self->displayID_;
    lynt::DisplayInfo info = settled;
    std::optional<platform::DisplayMode> mode;
    if (self->shownDisplay_ != 0 && isActive(self->shownDisplay_))
        mode = platform::desktop().displays->currentMode(self->shownDisplay_);
    if (mode) {
        source = self->shownDisplay_;
        const auto [width, height] = fit(mode->pixelWidth, mode->pixelHeight, self->lastViewport_);
        const double rate = mode->refreshRate > 0 ? mode->refreshRate : 60;
        const lynt::Rect bounds = boundsOf(source);
        info = {std::int64_t(bounds.size.width), std::int64_t(bounds.size.height), width, height, rate};
        fps = std::min(int(std::lround(rate)), fps);
    } else {
        self->shownDisplay_ = 0;
    }
    const bool virtualSource = !mode;

    self->sendDisplays();
    self->pictureSource_ = source;
    self->session_.setInputBounds(boundsOf(source), true);

    std::shared_ptr<VideoEncoder> encoder;
    try {
        encoder = VideoEncoder::make(info.pixelWidth, info.pixelHeight, fps, bitrate(info, fps), preferHEVC,
                                     self->media_.encoders);
    } catch (const EncoderError&) {
        self->failed(std::current_exception());
        co_return;
    }
    // The encoder goes in once the device has its welcome, so that no video format comes before
    // it; the newest picture captured by then is its first frame.
    auto install = [pacer = self->pacer_, encoder] {
        pacer->install(encoder);
        pacer->forceKeyframe();
    };
    auto capturer = ScreenCapturer::make(videoQueue, self->captureService());
    capturer->onFrame = [pacer = std::weak_ptr<FramePacer>(self->pacer_)](platform::PixelBufferRef buffer,
                                                                          platform::MediaTime time) {
        if (auto p = pacer.lock()) p->submit(std::move(buffer), time);
    };
    capturer->onStopped = [weak](const platform::StreamError& error) {
        platform::desktop().mainQueue->async([weak, error] {
            if (auto setup = weak.lock()) setup->captureStopped(error);
        });
    };
    self.reset();

    std::exception_ptr startError;
    try {
        co_await capturer->start(source, info.pixelWidth, info.pixelHeight, fps, !virtualSource);
    } catch (const std::exception&) {
        startError = std::current_exception();
    }
    if (startError) {
        if (auto setup = weak.lock()) setup->failed(startError);
        co_return;
    }
    if (!(self = resume())) {
        co_await capturer->stop();
        co_return;
    }
    self->capturer_ = std::move(capturer);

    const std::string codec(lynt::name(encoder->codec()));
    LyntLog::info("host: streaming " +
                  (virtualSource ? "Lynt's display " + std::to_string(self->displayID_)
                                 : "this computer's display " + std::to_string(source)) +
                  " " + std::to_string(info.pointWidth) + "x" + std::to_string(info.pointHeight) + " pt, " +
                  std::to_string(info.pixelWidth) + "x" + std::to_string(info.pixelHeight) + " px, " +
                  std::to_string(fps) + " fps, " + codec + (encoder->isHardware() ? "" : " (software)"));
    self->session_.send(lynt::Message::Welcome{{lynt::lyntProtocolVersion, self->session_.hostID(),
                                                self->session_.hostName(), info, codec, fps,
                                                virtualSource ? 0 : source, virtualSource}});
    self.reset();
    co_await runOn(videoQueue, install);
    if (!(self = resume())) co_return;
    if (self->session_.streamStarted) self->session_.streamStarted();
}

void StreamSetup::fitWindows(const std::vector<Window>& windows, const lynt::Rect& b) {
    for (const Window& window : windows) {
        const auto frame = WindowMover::frame(window);
        if (!frame) continue;
        // Leaves at least 8 points on each side, 32 above and 8 below. On a 1280x800 display a
        // 1600x900 window becomes 1264x760, 8 points from the left edge; a 600x400 one keeps its
        // size and lands 340 points in.
        const double width = std::min(frame->size.width, b.size.width - 16);
        const double height = std::min(frame->size.height, b.size.height - 40);
        const double x = b.minX() + std::max((b.size.width - width) / 2, 8.0);
        WindowMover::setFrame({x, b.minY() + 32, width, height}, window);
        // Read back because an app may refuse the size, for instance below its minimum. The second
        // move keeps the size it chose and puts a window that is too wide at the left edge.
        const auto after = WindowMover::frame(window);
        if (!after) continue;
        const bool tooWide = after->size.width > b.size.width - 16;
        if (tooWide || after->size.height > b.size.height - 32)
            WindowMover::setFrame({tooWide ? b.minX() : after->origin.x, b.minY() + 32, after->size.width,
                                   after->size.height},
                                  window);
    }
    LyntLog::info("host: brought " + std::to_string(windows.size()) + " window(s) to the new display");
    auto displays = displays_.lock();
    if (!displays || moveHereActive()) return;
    // They go back to the main display when the virtual display is released.
    for (const Window& window : windows) remember(*displays->brought(), window, std::nullopt);
}

void StreamSetup::sendDisplays() {
    if (session_.ended() || !session_.hello()) return;
    // The session's display is left out also while a rebuild is still settling it.
    platform::DisplayID own = displayID_;
    // The manager may be serving another session; its display then isn't this one's, and
    // displayID_ stands.
    if (auto displays = displays_.lock(); displays && displays->owner() == session_.owner) own = displays->displayID();
    const auto list = MacDisplays::list(own);
    session_.send(lynt::Message::Displays{list});
    if (shownDisplay_ == 0) return;
    const bool listed =
        std::any_of(list.begin(), list.end(), [this](const lynt::MacDisplay& d) { return d.id == shownDisplay_; });
    if (!listed) showDisplay(0);
}

void StreamSetup::captureStopped(const platform::StreamError& error) {
    LyntLog::error("host: capture stopped: " + error.description());
    if (session_.ended()) return;
    const auto hello = session_.hello();
    if (!hello) return;
    session_.send(lynt::Message::Notice{{lynt::Notice::Kind::warning, "The picture stopped", error.what()}});
    configure(hello->viewport);
}

void StreamSetup::showDisplay(std::uint32_t id) {
    if (id != 0 && !isActive(id)) {
        LyntLog::info("host: display " + std::to_string(id) + " isn't there; showing Lynt's display");
        id = 0;
    }
    const auto hello = session_.hello();
    if (id == shownDisplay_ || (!lastViewport_ && !hello)) {
        LyntLog::info("host: already showing " + displayName(id));
        return;
    }
    // Only notes the choice; the rebuild makes the switch, and goes back to 0 if the display is
    // gone by then.
    shownDisplay_ = id;
    configure(lastViewport_ ? *lastViewport_ : hello->viewport);
}

void StreamSetup::screenParametersChanged() {
    sendDisplays();
    refreshInputBounds();
}

void StreamSetup::refreshInputBounds() {
    if (session_.ended() || pictureSource_ == 0) return;
    const lynt::Rect bounds = boundsOf(pictureSource_);
    // Bounds too small to be a real display leave the last ones in place.
    if (bounds.size.width > 1) session_.setInputBounds(bounds, false);
}

void StreamSetup::end() {
    ++generation_;
    if (auto old = std::move(capturer_)) platform::spawn(platform::desktop().mainQueue, stopInBackground(std::move(old)));
}

} // namespace host
