#pragma once

#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Runtime/Clock.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

class Queue;
class ScreenGrabber;

// One capture stream of an X display: a thread of its own with its own xcb connection sleeps until
// its ScreenGrabber's events say the display changed, ticks it at once, or at the end of the
// minimum frame interval after the last picture, and hands each picture to the output's queue.
// Completions and delegate calls run on the framework queue. The X server going away, or the
// display, stops the stream by the system (systemStoppedStream, noCaptureSource).
//
// The content filter's exclusions cannot be honoured: a grab of the root shows every window.
class X11CaptureStream final : public CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
public:
    X11CaptureStream(std::string display, std::shared_ptr<Queue> framework, const Clock& clock, ContentFilter filter,
                     StreamConfiguration configuration, std::weak_ptr<StreamDelegate> delegate);
    ~X11CaptureStream() override;
    X11CaptureStream(const X11CaptureStream&) = delete;
    X11CaptureStream& operator=(const X11CaptureStream&) = delete;

    std::optional<StreamError> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                               std::shared_ptr<Queue> sampleHandlerQueue) override;
    void startCapture(StreamCompletion completion) override;
    void stopCapture(StreamCompletion completion) override;

    bool isRunning() const;
    // Ends capture and tells the delegate, on the framework queue; nothing when not running.
    void stopBySystem(const StreamError& error);

private:
    std::optional<StreamError> begin();
    // False when it was not running.
    bool end();
    void run(std::unique_ptr<ScreenGrabber> grabber);
    void deliver(PixelBufferRef picture, TimePoint grabbed);
    void stoppedBySystem(const StreamError& error);

    const std::string display_;
    const std::shared_ptr<Queue> framework_;
    const Clock& clock_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    const std::weak_ptr<StreamDelegate> delegate_;

    mutable std::mutex lock_;
    // Written to stop the capture thread, which sleeps on it and on the X connection.
    int wake_ = -1;
    std::weak_ptr<StreamOutput> output_;
    std::shared_ptr<Queue> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform
