#include "Platform/Sim/SimScreenCapture.h"

#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Runtime/RepeatingTimer.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace platform {

namespace {

constexpr std::uint32_t kNV12 = 0x34323076; // '420v'
// A deeper queue in the configuration is accepted but cut to this many buffers.
constexpr std::int64_t kMaxQueueDepth = 8;

// Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. Clamping first keeps the result
// within 0 to 255.
std::uint8_t channel(double v) { return std::uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

} // namespace

struct SimScreenCapture::State {
    SimDesktop& mac;
    std::shared_ptr<Queue> framework;

    mutable std::mutex lock;
    int requests = 0;
    std::map<DisplayID, int> listedFrom;
    std::map<int, StreamError> failingRequests;
    std::optional<StreamError> addOutputError;
    std::optional<StreamError> startError;
    bool pictureAtStart = false;
    std::deque<FrameStatus> statuses;
    std::size_t frames = 0;
    std::optional<ContentFilter> lastFilter;
    std::optional<StreamConfiguration> lastConfiguration;
    // Weak, so that being listed here does not keep a stream alive after its user drops it.
    std::vector<std::weak_ptr<Stream>> streams;

    State(SimDesktop& m, std::shared_ptr<Queue> q) : mac(m), framework(std::move(q)) {}

    // Takes one scripted status per frame, then falls back to complete. The script and the count
    // are shared by all streams, so two running streams consume the same list.
    FrameStatus nextStatus() {
        std::lock_guard guard(lock);
        ++frames;
        if (statuses.empty()) return FrameStatus::complete;
        FrameStatus s = statuses.front();
        statuses.pop_front();
        return s;
    }
};

class SimScreenCapture::Stream final : public CaptureStream, public std::enable_shared_from_this<Stream> {
public:
    Stream(std::shared_ptr<State> state, ContentFilter filter, StreamConfiguration configuration,
           std::weak_ptr<StreamDelegate> delegate)
        : state_(std::move(state)), filter_(std::move(filter)), configuration_(configuration),
          delegate_(std::move(delegate)) {}

    ~Stream() override { timer_.cancel(); }

    std::optional<StreamError> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                               std::shared_ptr<Queue> queue) override {
        {
            std::lock_guard guard(state_->lock);
            if (state_->addOutputError) return state_->addOutputError;
        }
        // Other output types are accepted without being stored, so they receive nothing. A second
        // screen output replaces the first.
        if (type != StreamOutputType::screen) return std::nullopt;
        std::lock_guard guard(lock_);
        output_ = std::move(output);
        queue_ = std::move(queue);
        return std::nullopt;
    }

    // The result arrives later through the completion, on the framework queue. If the stream is
    // released before the work runs, the completion still gets an error.
    void startCapture(StreamCompletion completion) override {
        std::weak_ptr<Stream> weak = weak_from_this();
        state_->framework->async([weak, completion = std::move(completion), state = state_] {
            auto self = weak.lock();
            std::optional<StreamError> error =
                self ? self->begin() : StreamError(stream_error_code::failedToStart, "The stream was released.");
            if (completion) completion(error);
        });
    }

    void stopCapture(StreamCompletion completion) override {
        std::weak_ptr<Stream> weak = weak_from_this();
        state_->framework->async([weak, completion = std::move(completion)] {
            auto self = weak.lock();
            std::optional<StreamError> error;
            if (!self || !self->end())
                error = StreamError(stream_error_code::attemptToStopStreamState, "The stream is not running.");
            if (completion) completion(error);
        });
    }

    bool isRunning() const {
        std::lock_guard guard(lock_);
        return running_;
    }

    void stopBySystem(const StreamError& error) {
        // The stream stops at once, on the calling thread, and only the delegate call is queued. A
        // stream that was not running returns here, so one run gives at most one such report.
        if (!end()) return;
        std::weak_ptr<Stream> weak = weak_from_this();
        state_->framework->async([weak, error] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) delegate->streamDidStopWithError(*self, error);
        });
    }

private:
    std::optional<StreamError> begin() {
        bool pictureAtStart = false;
        {
            std::lock_guard guard(state_->lock);
            if (state_->startError) return state_->startError;
            pictureAtStart = state_->pictureAtStart;
        }
        const StreamConfiguration& c = configuration_;
        if (c.width <= 0 || c.height <= 0 || c.width > PixelBuffer::kMaxDimension ||
            c.height > PixelBuffer::kMaxDimension || c.pixelFormat != kNV12 || c.queueDepth < 1)
            return StreamError(stream_error_code::invalidParameter, "The stream configuration is not valid.");
        if (!state_->mac.display(filter_.display))
            return StreamError(stream_error_code::noCaptureSource, "The display to capture is not available.");
        std::lock_guard guard(lock_);
        if (running_) return StreamError(stream_error_code::attemptToStartStreamState, "The stream is already running.");
        running_ = true;
        // NV12 needs even sizes; the framework pads odd ones.
        pool_ = std::make_unique<PixelBufferPool>(PixelFormat::nv12VideoRange, int((c.width + 1) & ~1LL),
                                                  int((c.height + 1) & ~1LL),
                                                  std::size_t(std::min(c.queueDepth, kMaxQueueDepth)));
        if (queue_) {
            double seconds = c.minimumFrameInterval.isValid() && c.minimumFrameInterval.seconds() > 0
                                 ? c.minimumFrameInterval.seconds()
                                 : 1.0 / 60;
            auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
            std::weak_ptr<Stream> weak = weak_from_this();
            timer_ = RepeatingTimer(queue_, std::max(interval, Duration(1)), [weak] {
                if (auto self = weak.lock()) self->produce();
            });
            if (pictureAtStart)
                queue_->async([weak] {
                    if (auto self = weak.lock()) self->produce();
                });
        }
        return std::nullopt;
    }

    // False when it was not running.
    bool end() {
        std::lock_guard guard(lock_);
        if (!running_) return false;
        running_ = false;
        timer_.cancel();
        return true;
    }

    // Builds the layers from back to front in coordinates relative to the display: a window at x =
    // 2000 on a display starting at 1920 gets x = 80.
    SimCaptureScene scene(const SimDisplayView& display) {
        SimCaptureScene scene{display.bounds.width(), display.bounds.height(), {}};
        auto excluded = [&](const SimWindowView& w) {
            // Cut to 32 bits because the content list reports window identifiers that way, so both
            // sides compare alike.
            auto id = std::uint32_t(w.id);
            auto has = [](const auto& list, auto v) { return std::find(list.begin(), list.end(), v) != list.end(); };
            // A window excluded by its own identifier stays out even if it is also an exception;
            // exceptions only rescue windows from the exclusion of their application.
            if (has(filter_.excludedWindows, id)) return true;
            return has(filter_.excludedApplications, w.pid) && !has(filter_.exceptingWindows, id);
        };
        auto windows = state_->mac.windowsOn(display.id);
        // The windows arrive front to back, so they are walked in reverse to put the front one
        // last.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (excluded(*it)) continue;
            Rect f = it->frame;
            scene.layers.push_back({f.minX() - display.bounds.minX(), f.minY() - display.bounds.minY(), f.width(),
                                    f.height(), std::uint8_t(it->colour >> 16), std::uint8_t(it->colour >> 8),
                                    std::uint8_t(it->colour)});
        }
        // Added after the windows, so curtains cover them. The filter is not applied to curtains.
        for (const auto& curtain : state_->mac.curtains()) {
            if (!curtain.frame.intersects(display.bounds)) continue;
            Rect f = curtain.frame;
            scene.layers.push_back({f.minX() - display.bounds.minX(), f.minY() - display.bounds.minY(), f.width(),
                                    f.height(), channel(curtain.background.red), channel(curtain.background.green),
                                    channel(curtain.background.blue)});
        }
        if (configuration_.showsCursor) {
            Point pointer;
            {
                SimWorld& world = state_->mac.world();
                std::lock_guard guard(world.mutex);
                pointer = world.pointer;
            }
            if (display.bounds.contains(pointer)) {
                double x = pointer.x - display.bounds.minX(), y = pointer.y - display.bounds.minY();
                // A black 12 by 18 block with a white 10 by 16 one inset by 1, which leaves a
                // black border one unit wide.
                scene.layers.push_back({x, y, 12, 18, 0, 0, 0});
                scene.layers.push_back({x + 1, y + 1, 10, 16, 255, 255, 255});
            }
        }
        return scene;
    }

    // One frame, on the sample handler queue.
    void produce() {
        auto display = state_->mac.display(filter_.display);
        if (!display) {
            stopBySystem(StreamError(stream_error_code::noCaptureSource, "The display is no longer available."));
            return;
        }
        std::shared_ptr<StreamOutput> output;
        PixelBufferRef picture;
        std::uint64_t index;
        {
            std::lock_guard guard(lock_);
            if (!running_) return;
            output = output_.lock();
            if (!output) return;
            picture = pool_->take();
            index = frameIndex_++;
        }
        if (!picture) return; // the receiver holds the whole queue depth
        auto sample = std::make_shared<SampleBuffer>();
        FrameStatus status = state_->nextStatus();
        SampleAttachments attachments;
        attachments.frameStatus = std::int64_t(status);
        sample->attachments = std::vector<SampleAttachments>{attachments};
        if (status == FrameStatus::complete) {
            SimScreenCaptureRenderer::render(*picture, scene(*display), index);
            sample->imageBuffer = std::move(picture);
        }
        sample->presentationTime = MediaTime::fromTimePoint(state_->mac.clock().now()); // the computer's clock
        output->streamDidOutputSampleBuffer(*this, std::move(sample), StreamOutputType::screen);
    }

    std::shared_ptr<State> state_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    const std::weak_ptr<StreamDelegate> delegate_;

    mutable std::mutex lock_;
    std::weak_ptr<StreamOutput> output_;
    std::shared_ptr<Queue> queue_;
    bool running_ = false;
    std::unique_ptr<PixelBufferPool> pool_;
    std::uint64_t frameIndex_ = 0;
    RepeatingTimer timer_;
};

SimScreenCapture::SimScreenCapture(SimDesktop& mac, Runtime& runtime)
    : state_(std::make_shared<State>(mac, runtime.makeQueue("sim.screencapture"))) {}

// Takes the list out under the lock and stops the streams after releasing it. Running streams
// report the stop to their delegates through the framework queue.
SimScreenCapture::~SimScreenCapture() {
    std::vector<std::weak_ptr<Stream>> streams;
    {
        std::lock_guard guard(state_->lock);
        streams.swap(state_->streams);
    }
    for (auto& weak : streams)
        if (auto s = weak.lock()) s->stopBySystem(StreamError(stream_error_code::systemStoppedStream, "Capture ended."));
}

// With request 3, the display is missing from answers 1 and 2 and appears from the third on.
void SimScreenCapture::listDisplayFromRequest(DisplayID display, int request) {
    std::lock_guard guard(state_->lock);
    state_->listedFrom[display] = request;
}

// Requests are numbered from 1 across the life of the service. A second call for the same number
// replaces the error.
void SimScreenCapture::failRequest(int request, StreamError error) {
    std::lock_guard guard(state_->lock);
    state_->failingRequests.insert_or_assign(request, std::move(error));
}

// The error applies to every later attempt until it is cleared by passing an empty optional.
void SimScreenCapture::failAddingOutput(std::optional<StreamError> error) {
    std::lock_guard guard(state_->lock);
    state_->addOutputError = std::move(error);
}

void SimScreenCapture::handPictureAtStart(bool atStart) {
    std::lock_guard guard(state_->lock);
    state_->pictureAtStart = atStart;
}

void SimScreenCapture::failStart(std::optional<StreamError> error) {
    std::lock_guard guard(state_->lock);
    state_->startError = std::move(error);
}

// Appends to what is still waiting, so earlier scripted statuses are used first.
void SimScreenCapture::scriptFrameStatuses(const std::vector<FrameStatus>& statuses) {
    std::lock_guard guard(state_->lock);
    state_->statuses.insert(state_->statuses.end(), statuses.begin(), statuses.end());
}

void SimScreenCapture::stopEveryStream(const StreamError& error) {
    std::vector<std::weak_ptr<Stream>> streams;
    {
        std::lock_guard guard(state_->lock);
        streams = state_->streams;
    }
    for (auto& weak : streams)
        if (auto s = weak.lock()) s->stopBySystem(error);
}

int SimScreenCapture::contentRequests() const {
    std::lock_guard guard(state_->lock);
    return state_->requests;
}

// Copies the list so that each stream's own lock is taken after the shared one is released.
std::size_t SimScreenCapture::runningStreams() const {
    std::vector<std::weak_ptr<Stream>> streams;
    {
        std::lock_guard guard(state_->lock);
        streams = state_->streams;
    }
    std::size_t n = 0;
    for (auto& weak : streams)
        if (auto s = weak.lock(); s && s->isRunning()) ++n;
    return n;
}

// Includes frames sent with a status other than complete.
std::size_t SimScreenCapture::framesDelivered() const {
    std::lock_guard guard(state_->lock);
    return state_->frames;
}

std::optional<ContentFilter> SimScreenCapture::lastFilter() const {
    std::lock_guard guard(state_->lock);
    return state_->lastFilter;
}

std::optional<StreamConfiguration> SimScreenCapture::lastConfiguration() const {
    std::lock_guard guard(state_->lock);
    return state_->lastConfiguration;
}

// Both flags are ignored. The work runs later on the framework queue and reads the world at that
// time, so changes made after the call can show in the answer.
void SimScreenCapture::getShareableContent(bool, bool, ShareableContentCompletion completion) {
    std::shared_ptr<State> state = state_;
    state->framework->async([state, completion = std::move(completion)] {
        int request;
        std::optional<StreamError> failure;
        std::map<DisplayID, int> listedFrom;
        {
            std::lock_guard guard(state->lock);
            // Counted before any check, so failed and declined requests use up a number too.
            request = ++state->requests;
            if (auto it = state->failingRequests.find(request); it != state->failingRequests.end()) failure = it->second;
            listedFrom = state->listedFrom;
        }
        bool allowed;
        ShareableContent content;
        {
            SimWorld& world = state->mac.world();
            std::lock_guard guard(world.mutex);
            allowed = world.screenCaptureAllowed;
            for (const auto& app : world.apps)
                if (!app.terminated)
                    content.applications.push_back({app.pid, app.bundleID.value_or(""), app.name.value_or("")});
        }
        // A denied permission takes precedence over a scripted failure for the same request.
        if (!allowed) failure = StreamError(stream_error_code::userDeclined, "The user declined screen capture.");
        if (failure) {
            if (completion) completion(std::nullopt, failure);
            return;
        }
        for (const auto& d : state->mac.displays()) {
            auto hidden = listedFrom.find(d.id);
            // A display set to appear from request 3 is skipped while the number is 1 or 2, since
            // 2 < 3, and kept at 3.
            if (hidden != listedFrom.end() && request < hidden->second) continue;
            content.displays.push_back({d.id, std::int64_t(d.bounds.width()), std::int64_t(d.bounds.height()), d.bounds});
        }
        for (const auto& w : state->mac.windows())
            content.windows.push_back({std::uint32_t(w.id), w.frame, w.pid, w.title, true});
        if (completion) completion(std::move(content), std::nullopt);
    });
}

// Creates the stream without starting it or checking its configuration; an invalid one is reported
// by the start.
std::shared_ptr<CaptureStream> SimScreenCapture::makeStream(const ContentFilter& filter,
                                                            const StreamConfiguration& configuration,
                                                            std::weak_ptr<StreamDelegate> delegate) {
    auto stream = std::make_shared<Stream>(state_, filter, configuration, std::move(delegate));
    std::lock_guard guard(state_->lock);
    state_->lastFilter = filter;
    state_->lastConfiguration = configuration;
    auto& streams = state_->streams;
    // Dropping expired entries here keeps the list from growing as streams come and go.
    streams.erase(std::remove_if(streams.begin(), streams.end(), [](auto& w) { return w.expired(); }), streams.end());
    streams.push_back(stream);
    return stream;
}

} // namespace platform
