#include "Platform/X11/X11CaptureStream.h"

#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/SystemLog.h"
#include "Platform/Runtime/Queue.h"
#include "Platform/X11/ScreenGrabber.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace platform {

namespace {

constexpr std::int64_t kMaxQueueDepth = 8;

std::chrono::steady_clock::duration frameInterval(const StreamConfiguration& configuration) {
    const MediaTime& interval = configuration.minimumFrameInterval;
    const double seconds = interval.isValid() && interval.seconds() > 0 ? interval.seconds() : 1.0 / 60;
    auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    return std::max(duration, std::chrono::steady_clock::duration(std::chrono::milliseconds(1)));
}

} // namespace

X11CaptureStream::X11CaptureStream(std::string display, std::shared_ptr<Queue> framework, const Clock& clock,
                                   ContentFilter filter, StreamConfiguration configuration,
                                   std::weak_ptr<StreamDelegate> delegate)
    : display_(std::move(display)), framework_(std::move(framework)), clock_(clock), filter_(std::move(filter)),
      configuration_(configuration), delegate_(std::move(delegate)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

X11CaptureStream::~X11CaptureStream() {
    end();
    if (wake_ >= 0) ::close(wake_);
}

std::optional<StreamError> X11CaptureStream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                             std::shared_ptr<Queue> queue) {
    if (type != StreamOutputType::screen) return std::nullopt; // an X screen has no sound
    std::lock_guard guard(lock_);
    output_ = std::move(output);
    queue_ = std::move(queue);
    return std::nullopt;
}

void X11CaptureStream::startCapture(StreamCompletion completion) {
    std::weak_ptr<X11CaptureStream> weak = weak_from_this();
    framework_->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        std::optional<StreamError> error =
            self ? self->begin() : StreamError(stream_error_code::failedToStart, "The stream was released.");
        if (completion) completion(error);
    });
}

void X11CaptureStream::stopCapture(StreamCompletion completion) {
    std::weak_ptr<X11CaptureStream> weak = weak_from_this();
    framework_->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        std::optional<StreamError> error;
        if (!self || !self->end())
            error = StreamError(stream_error_code::attemptToStopStreamState, "The stream is not running.");
        if (completion) completion(error);
    });
}

bool X11CaptureStream::isRunning() const {
    std::lock_guard guard(lock_);
    return running_;
}

std::optional<StreamError> X11CaptureStream::begin() {
    if (auto invalid = nv12ConfigurationError(configuration_)) return invalid;
    const StreamConfiguration& c = configuration_;
    {
        std::lock_guard guard(lock_);
        if (running_) return StreamError(stream_error_code::attemptToStartStreamState, "The stream is already running.");
    }
    if (wake_ < 0) return StreamError(stream_error_code::failedToStart, "The capture thread cannot be woken.");
    ScreenGrabber::Options options;
    options.display = filter_.display;
    options.minimumInterval = frameInterval(c);
    options.width = std::uint32_t(c.width);
    options.height = std::uint32_t(c.height);
    options.queueDepth = std::size_t(std::min(c.queueDepth, kMaxQueueDepth));
    options.showsCursor = c.showsCursor;
    StreamError error(stream_error_code::failedToStart, "The stream could not start.");
    auto grabber = ScreenGrabber::open(display_, options, error);
    if (!grabber) return error;

    std::lock_guard guard(lock_);
    running_ = true;
    stopping_ = false;
    std::uint64_t stale = 0;
    (void)!::read(wake_, &stale, sizeof stale);
    thread_ = std::thread([this, grabber = std::move(grabber)]() mutable { run(std::move(grabber)); });
    return std::nullopt;
}

bool X11CaptureStream::end() {
    std::thread thread;
    bool wasRunning;
    {
        std::lock_guard guard(lock_);
        wasRunning = running_;
        running_ = false;
        stopping_ = true;
        thread = std::move(thread_);
    }
    const std::uint64_t one = 1;
    if (thread.joinable()) {
        (void)!::write(wake_, &one, sizeof one);
        thread.join();
    }
    return wasRunning;
}

void X11CaptureStream::stopBySystem(const StreamError& error) {
    if (!isRunning()) return;
    std::weak_ptr<X11CaptureStream> weak = weak_from_this();
    framework_->async([weak, error] {
        auto self = weak.lock();
        if (self) self->stoppedBySystem(error);
    });
}

void X11CaptureStream::stoppedBySystem(const StreamError& error) {
    if (!end()) return;
    if (auto delegate = delegate_.lock()) delegate->streamDidStopWithError(*this, error);
}

namespace {

// Sleeps until the deadline, the stop descriptor or, when it is given, the X connection is
// readable; false when stopped.
bool sleepUntil(std::chrono::steady_clock::time_point deadline, int stop, int connection) {
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{time_t(seconds.count()), long(std::chrono::nanoseconds(left - seconds).count())};
    pollfd descriptors[2] = {{stop, POLLIN, 0}, {connection, POLLIN, 0}};
    ::ppoll(descriptors, connection >= 0 ? 2 : 1, &timeout, nullptr);
    return descriptors[0].revents == 0;
}

} // namespace

void X11CaptureStream::run(std::unique_ptr<ScreenGrabber> grabber) {
    const auto interval = frameInterval(configuration_);
    for (;;) {
        grabber->readEvents();
        auto now = std::chrono::steady_clock::now();
        const auto next = grabber->nextTick();
        bool listened;
        {
            std::lock_guard lock(lock_);
            if (stopping_) break;
            listened = queue_ != nullptr && !output_.expired();
        }
        if (!listened) {
            if (!sleepUntil(now + interval, wake_, -1)) break;
            continue;
        }
        if (next > now) {
            // While a change waits for the interval to pass, later events only add to it.
            if (!sleepUntil(next, wake_, grabber->changeWaiting() ? -1 : grabber->fileDescriptor())) break;
            continue;
        }

        const TimePoint ticked = clock_.now();
        auto result = grabber->tick(now);
        if (result.outcome == ScreenGrabber::Outcome::picture) {
            // The picture's time is when it was grabbed, as a display's frame time would be.
            const auto sinceTick = std::max(result.grabbed - now, std::chrono::steady_clock::duration::zero());
            deliver(std::move(result.picture), ticked + std::chrono::duration_cast<Duration>(sinceTick));
        } else if (result.outcome == ScreenGrabber::Outcome::lost) {
            SystemLog(kAppIdentifier, "capture")
                .write(SystemLog::Level::error, "capture: the X server of " + display_ + " went away; capture stopped");
            stopBySystem(StreamError(stream_error_code::systemStoppedStream, "The X server went away."));
            break;
        } else if (result.outcome == ScreenGrabber::Outcome::gone) {
            stopBySystem(StreamError(stream_error_code::noCaptureSource, "The display is no longer available."));
            break;
        }
    }
}

void X11CaptureStream::deliver(PixelBufferRef picture, TimePoint grabbed) {
    std::shared_ptr<Queue> queue;
    std::weak_ptr<StreamOutput> output;
    {
        std::lock_guard guard(lock_);
        if (!running_) return;
        queue = queue_;
        output = output_;
    }
    if (!queue) return;
    auto sample = std::make_shared<SampleBuffer>();
    SampleAttachments attachments;
    attachments.frameStatus = std::int64_t(FrameStatus::complete);
    sample->attachments = std::vector<SampleAttachments>{attachments};
    sample->imageBuffer = std::move(picture);
    sample->presentationTime = MediaTime::fromTimePoint(grabbed);
    std::weak_ptr<X11CaptureStream> weak = weak_from_this();
    queue->async([weak, output, sample = SampleBufferRef(std::move(sample))] {
        auto self = weak.lock();
        if (!self || !self->isRunning()) return;
        if (auto receiver = output.lock()) receiver->streamDidOutputSampleBuffer(*self, sample, StreamOutputType::screen);
    });
}

} // namespace platform
