#include "Host/Capture/ScreenCapturer.h"

#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Coroutine.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace host {

namespace {

using platform::StreamError;

// Awaits a framework completion, resuming on the awaiting coroutine's queue whichever thread
// the framework calls back on.
template <class Result, class Begin>
asio::awaitable<Result> completion(Begin begin) {
    // The awaiting coroutine must run on a platform queue, since the result is posted back to that
    // queue; under another executor target() gives null and the call throws before begin is run.
    auto executor = co_await asio::this_coro::executor;
    const auto* onQueue = executor.template target<platform::QueueExecutor>();
    if (!onQueue) throw std::logic_error("ScreenCapturer used outside a queue coroutine");
    std::shared_ptr<platform::Queue> queue = onQueue->queue();
    // A named initiation: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto initiation = [queue, begin = std::move(begin)](auto handler) mutable {
        // The handler can only be moved, but begin stores its callback in a std::function, which
        // needs a copyable one. Sharing the handler solves that; it is moved out when called, so
        // the framework must call back just once.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        begin([queue, shared](Result result) {
            queue->async(platform::Task([shared, result = std::move(result)]() mutable {
                std::move(*shared)(std::move(result));
            }));
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(initiation,
                                                                                        asio::use_awaitable);
}

using ContentResult = std::pair<std::optional<platform::ShareableContent>, std::optional<StreamError>>;

asio::awaitable<ContentResult> shareableContent(platform::ScreenCaptureService& service) {
    // The framework reports content and error as two arguments, while completion() carries one
    // result, so they travel as a pair.
    auto begin = [&service](std::function<void(ContentResult)> done) {
        service.getShareableContent(false, true, [done](std::optional<platform::ShareableContent> content,
                                                        std::optional<StreamError> error) {
            done({std::move(content), std::move(error)});
        });
    };
    co_return co_await completion<ContentResult>(begin);
}

// The lambda holds its own reference to the stream, which keeps it alive while the start is
// pending.
asio::awaitable<std::optional<StreamError>> startCapture(std::shared_ptr<platform::CaptureStream> stream) {
    auto begin = [stream](std::function<void(std::optional<StreamError>)> done) { stream->startCapture(done); };
    co_return co_await completion<std::optional<StreamError>>(begin);
}

asio::awaitable<std::optional<StreamError>> stopCapture(std::shared_ptr<platform::CaptureStream> stream) {
    auto begin = [stream](std::function<void(std::optional<StreamError>)> done) { stream->stopCapture(done); };
    co_return co_await completion<std::optional<StreamError>>(begin);
}

platform::Pid ownProcessID() {
    if (auto* workspace = platform::desktop().workspace) return workspace->currentProcessIdentifier();
    return ::getpid();
}

// 2,147,483,647 passes; one more would turn negative in the cast to std::int32_t that start()
// makes for the frame rate.
bool positiveInt32(std::int64_t v) { return v > 0 && v <= std::numeric_limits<std::int32_t>::max(); }

} // namespace

std::shared_ptr<ScreenCapturer> ScreenCapturer::make(std::shared_ptr<platform::Queue> queue,
                                                     platform::ScreenCaptureService& service) {
    return std::shared_ptr<ScreenCapturer>(new ScreenCapturer(std::move(queue), service));
}

// A display may take a moment to show up, so both a failed request and a list without it lead to
// another try. An error stays remembered even if later requests succeed, and is then thrown in
// place of displayNotFound. The waits alone add up to 3 s before it gives up.
asio::awaitable<ScreenCapturer::FoundDisplay> ScreenCapturer::findDisplay(std::uint32_t displayID,
                                                                        platform::ScreenCaptureService& service) {
    std::optional<StreamError> lastError;
    for (int attempt = 0; attempt < kFindDisplayTries; ++attempt) {
        auto [content, error] = co_await shareableContent(service);
        if (error) {
            lastError = std::move(error);
        } else if (content) {
            // display refers into content, so the order in the braces matters: it is copied first,
            // and only then is content moved away.
            for (const auto& display : content->displays)
                if (display.displayID == displayID) co_return FoundDisplay{display, std::move(*content)};
        }
        co_await platform::delay(kFindDisplayRetry);
    }
    if (lastError) throw *lastError;
    throw CaptureError::displayNotFound();
}

asio::awaitable<void> ScreenCapturer::start(std::uint32_t displayID, std::int64_t pixelWidth,
                                            std::int64_t pixelHeight, std::int64_t fps, bool hideOwnWindows) {
    // Keeps the capturer alive over the waits below, even if the caller lets go of it meanwhile.
    auto self = shared_from_this();
    FoundDisplay found = co_await findDisplay(displayID, service_);

    platform::ContentFilter filter = platform::ContentFilter::forDisplay(found.display, {});
    // If the host is not among the listed applications, the filter made above stays and the
    // capture goes on without leaving anything out.
    if (hideOwnWindows) {
        const platform::Pid own = ownProcessID();
        for (const auto& app : found.content.applications) {
            if (app.processID != own) continue;
            filter = platform::ContentFilter::forDisplay(found.display, {app}, {});
            break;
        }
    }

    // Checked only after the search, so a missing display is reported ahead of a bad size or rate.
    if (!positiveInt32(pixelWidth) || !positiveInt32(pixelHeight) || !positiveInt32(fps))
        throw StreamError(platform::stream_error_code::invalidParameter, "The stream configuration is not valid.");
    platform::StreamConfiguration configuration;
    configuration.width = pixelWidth;
    configuration.height = pixelHeight;
    // The shortest time between frames is 1/fps seconds: 60 gives 1/60.
    configuration.minimumFrameInterval = platform::MediaTime::make(1, std::int32_t(fps));
    configuration.pixelFormat = kPixelFormat;
    // 60 frames a second gets a queue of 5, 120 a queue of 6.
    configuration.queueDepth = fps <= 60 ? 5 : 6;
    configuration.showsCursor = true;

    // The capturer owns the stream, so it hands out weak references to itself; strong ones held by
    // the stream would keep both alive for good.
    std::shared_ptr<platform::CaptureStream> stream = service_.makeStream(filter, configuration, weak_from_this());
    if (auto error = stream->addStreamOutput(weak_from_this(), platform::StreamOutputType::screen, queue_)) throw *error;
    if (auto error = co_await startCapture(stream)) throw *error;
    // Reached only when every step has worked, so a failed start leaves the earlier stream_ in
    // place.
    stream_ = std::move(stream);
}

asio::awaitable<void> ScreenCapturer::stop() {
    auto self = shared_from_this();
    if (!stream_) co_return;
    // Taken out before the wait, so isCapturing() is false at once, a second stop() returns
    // straight away, and a stream stored by a start() during the wait is not cleared. The result
    // of stopCapture() is ignored, as there is nothing left to keep.
    std::shared_ptr<platform::CaptureStream> stream = std::move(stream_);
    stream_.reset();
    co_await stopCapture(std::move(stream));
}

// Runs on queue_. Only the first attachment's status counts, and a sample without one is dropped
// like an incomplete frame, so onFrame is never given a null image.
void ScreenCapturer::streamDidOutputSampleBuffer(platform::CaptureStream&, platform::SampleBufferRef sample,
                                                 platform::StreamOutputType type) {
    if (type != platform::StreamOutputType::screen || !sample || !sample->dataReady) return;
    if (!sample->attachments || sample->attachments->empty()) return;
    const auto& status = sample->attachments->front().frameStatus;
    if (!status || *status != std::int64_t(platform::FrameStatus::complete)) return;
    if (!sample->imageBuffer) return;
    if (onFrame) onFrame(sample->imageBuffer, sample->presentationTime);
}

// Leaves stream_ alone, because this runs on the framework's thread while start() and stop() use
// it on the caller's queue. isCapturing() therefore stays true until stop() is called.
void ScreenCapturer::streamDidStopWithError(platform::CaptureStream&, const platform::StreamError& error) {
    if (onStopped) onStopped(error);
}

} // namespace host
