#include "Platform/Mutter/MutterCaptureService.h"

#include "Platform/Media/FrameConverter.h"
#include "Platform/Mutter/MutterDisplays.h"
#include "Platform/Mutter/MutterScreenStream.h"
#include "Platform/Mutter/MutterStreamRegistry.h"
#include "Platform/Mutter/MutterVirtualDisplays.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Queue.h"
#include "Platform/Runtime/Runtime.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace platform {

namespace {

constexpr std::int64_t kMaxQueueDepth = 8;

} // namespace

class MutterCaptureService::Stream final : public CaptureStream, public std::enable_shared_from_this<Stream> {
public:
    Stream(MutterCaptureService& service, ContentFilter filter, StreamConfiguration configuration,
           std::weak_ptr<StreamDelegate> delegate)
        : clock_(service.clock_), framework_(service.framework_), bus_(service.bus_), displays_(service.displays_),
          virtualDisplays_(service.virtualDisplays_), streams_(service.streams_), filter_(std::move(filter)),
          configuration_(configuration), delegate_(std::move(delegate)) {}

    ~Stream() override { end(); }

    std::optional<StreamError> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                               std::shared_ptr<Queue> queue) override {
        if (type != StreamOutputType::screen) return std::nullopt;
        std::lock_guard lock(lock_);
        output_ = std::move(output);
        queue_ = std::move(queue);
        return std::nullopt;
    }

    void startCapture(StreamCompletion completion) override {
        std::weak_ptr<Stream> weak = weak_from_this();
        framework_->async([weak, completion = std::move(completion)] {
            auto self = weak.lock();
            auto error = self ? self->begin() : StreamError(stream_error_code::failedToStart, "The stream was released.");
            if (completion) completion(error);
        });
    }

    void stopCapture(StreamCompletion completion) override {
        std::weak_ptr<Stream> weak = weak_from_this();
        framework_->async([weak, completion = std::move(completion)] {
            auto self = weak.lock();
            std::optional<StreamError> error;
            if (!self || !self->end())
                error = StreamError(stream_error_code::attemptToStopStreamState, "The stream is not running.");
            if (completion) completion(error);
        });
    }

private:
    std::optional<StreamError> begin() {
        if (auto invalid = nv12ConfigurationError(configuration_)) return invalid;
        const auto& c = configuration_;
        {
            std::lock_guard lock(lock_);
            if (running_) return StreamError(stream_error_code::attemptToStartStreamState, "The stream is already running.");
        }
        auto screen = virtualDisplays_.streamOf(filter_.display);
        if (!screen) {
            const std::string connector = displays_.connector(filter_.display);
            if (connector.empty())
                return StreamError(stream_error_code::noCaptureSource, "The display to capture is not available.");
            std::string error;
            screen = MutterScreenStream::start(bus_, {connector, c.showsCursor ? 1u : 0u}, 0, 0, error);
            if (!screen) return StreamError(stream_error_code::failedToStart, "The screen cast did not start: " + error);
        }
        auto converter = std::make_shared<FrameConverter>(int(c.width), int(c.height),
                                                          std::size_t(std::min(c.queueDepth, kMaxQueueDepth)));
        {
            std::lock_guard lock(lock_);
            running_ = true;
            screen_ = screen;
            converter_ = converter;
        }
        token_ = streams_.add(filter_.display, screen);
        std::weak_ptr<Stream> weak = weak_from_this();
        // Removing the sink waits out a running one, and end() removes it before this object
        // goes, so the sink may use this object directly (and must not own it: the last owner
        // letting go on the PipeWire thread would stop that thread from within). The sink may
        // run at once, with the stream's last picture.
        const auto sink = screen->addSink([this](const SourceImage& image) { frame(image); });
        {
            std::lock_guard lock(lock_);
            sink_ = sink;
        }
        screen->addEndedHandler([weak](const std::string& reason) {
            if (auto self = weak.lock()) self->stopBySystem(reason);
        });
        return std::nullopt;
    }

    // False when it was not running.
    bool end() {
        std::shared_ptr<MutterScreenStream> screen;
        MutterScreenStream::SinkId sink = 0;
        {
            std::lock_guard lock(lock_);
            if (!running_) return false;
            running_ = false;
            screen = std::move(screen_);
            sink = sink_;
        }
        streams_.remove(token_);
        // After this no frame is being converted; a stream of our own is released with it.
        if (screen) screen->removeSink(sink);
        return true;
    }

    void stopBySystem(const std::string& reason) {
        std::weak_ptr<Stream> weak = weak_from_this();
        framework_->async([weak, reason] {
            auto self = weak.lock();
            if (!self || !self->end()) return;
            if (auto delegate = self->delegate_.lock())
                delegate->streamDidStopWithError(*self, StreamError(stream_error_code::systemStoppedStream, reason));
        });
    }

    // On the PipeWire thread.
    void frame(const SourceImage& image) {
        std::shared_ptr<StreamOutput> output;
        std::shared_ptr<Queue> queue;
        std::shared_ptr<FrameConverter> converter;
        const auto now = clock_.now();
        {
            std::lock_guard lock(lock_);
            if (!running_) return;
            output = output_.lock();
            queue = queue_;
            converter = converter_;
            const auto& interval = configuration_.minimumFrameInterval;
            if (interval.isValid() && interval.seconds() > 0 && delivered_ &&
                now - *delivered_ < std::chrono::duration<double>(interval.seconds() * 0.9))
                return;
        }
        if (!output || !queue || !converter) return;
        auto picture = converter->convert(image);
        if (!picture) return; // the receiver holds the whole queue depth
        {
            std::lock_guard lock(lock_);
            delivered_ = now;
        }
        auto sample = std::make_shared<SampleBuffer>();
        SampleAttachments attachments;
        attachments.frameStatus = std::int64_t(FrameStatus::complete);
        sample->attachments = std::vector<SampleAttachments>{attachments};
        sample->imageBuffer = std::move(picture);
        sample->presentationTime = MediaTime::fromTimePoint(now);
        std::weak_ptr<Stream> weak = weak_from_this();
        std::weak_ptr<StreamOutput> weakOutput = output;
        queue->async([weak, weakOutput, sample = SampleBufferRef(std::move(sample))] {
            auto self = weak.lock();
            auto receiver = weakOutput.lock();
            if (self && receiver) receiver->streamDidOutputSampleBuffer(*self, sample, StreamOutputType::screen);
        });
    }

    const Clock& clock_;
    std::shared_ptr<Queue> framework_;
    std::shared_ptr<DBusConnection> bus_;
    MutterDisplays& displays_;
    MutterVirtualDisplays& virtualDisplays_;
    MutterStreamRegistry& streams_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    const std::weak_ptr<StreamDelegate> delegate_;

    std::mutex lock_;
    std::weak_ptr<StreamOutput> output_;
    std::shared_ptr<Queue> queue_;
    bool running_ = false;
    std::shared_ptr<MutterScreenStream> screen_;
    std::shared_ptr<FrameConverter> converter_;
    MutterScreenStream::SinkId sink_ = 0;
    MutterStreamRegistry::Token token_ = 0;
    std::optional<TimePoint> delivered_;
};

MutterCaptureService::MutterCaptureService(Runtime& runtime, std::shared_ptr<DBusConnection> bus, MutterDisplays& displays,
                                           MutterVirtualDisplays& virtualDisplays, MutterStreamRegistry& streams)
    : clock_(runtime.clock()), framework_(runtime.makeQueue("mutter.screencapture")), bus_(std::move(bus)),
      displays_(displays), virtualDisplays_(virtualDisplays), streams_(streams) {}

MutterCaptureService::~MutterCaptureService() = default;

void MutterCaptureService::getShareableContent(bool, bool, ShareableContentCompletion completion) {
    framework_->async([this, completion = std::move(completion)] {
        displays_.refresh();
        ShareableContent content;
        std::vector<DisplayID> active;
        displays_.activeDisplayList(active);
        for (auto id : active) {
            const Rect frame = displays_.bounds(id);
            content.displays.push_back({id, std::int64_t(frame.width()), std::int64_t(frame.height()), frame});
        }
        if (completion) completion(std::move(content), std::nullopt);
    });
}

std::shared_ptr<CaptureStream> MutterCaptureService::makeStream(const ContentFilter& filter,
                                                                 const StreamConfiguration& configuration,
                                                                 std::weak_ptr<StreamDelegate> delegate) {
    return std::make_shared<Stream>(*this, filter, configuration, std::move(delegate));
}

} // namespace platform
