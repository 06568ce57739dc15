#include "Platform/Desktop/ScreenCapture.h"

#include "Platform/Media/PixelBuffer.h"

#include <atomic>

namespace platform {

ContentFilter ContentFilter::forDisplay(const SCDisplay& display, const std::vector<SCWindow>& excludingWindows) {
    ContentFilter f;
    f.display = display.displayID;
    for (const auto& w : excludingWindows) f.excludedWindows.push_back(w.windowID);
    return f;
}

ContentFilter ContentFilter::forDisplay(const SCDisplay& display,
                                     const std::vector<SCRunningApplication>& excludingApplications,
                                     const std::vector<SCWindow>& exceptingWindows) {
    ContentFilter f;
    f.display = display.displayID;
    for (const auto& a : excludingApplications) f.excludedApplications.push_back(a.processID);
    for (const auto& w : exceptingWindows) f.exceptingWindows.push_back(w.windowID);
    return f;
}

std::optional<StreamError> nv12ConfigurationError(const StreamConfiguration& c) {
    if (c.width <= 0 || c.height <= 0 || c.width > PixelBuffer::kMaxDimension || c.height > PixelBuffer::kMaxDimension ||
        c.pixelFormat != static_cast<std::uint32_t>(PixelFormat::nv12VideoRange) || c.queueDepth < 1)
        return StreamError(stream_error_code::invalidParameter, "The stream configuration is not valid.");
    return std::nullopt;
}

namespace {

class RefusingCaptureService final : public ScreenCaptureService {
    static StreamError refusal() {
        return StreamError(stream_error_code::userDeclined, "The user declined screen capture.");
    }

    class RefusedStream final : public CaptureStream {
    public:
        std::optional<StreamError> addStreamOutput(std::weak_ptr<StreamOutput>, StreamOutputType,
                                                   std::shared_ptr<Queue>) override {
            return refusal();
        }
        void startCapture(StreamCompletion completion) override {
            if (completion) completion(refusal());
        }
        void stopCapture(StreamCompletion completion) override {
            if (completion) completion(StreamError(stream_error_code::attemptToStopStreamState, "The stream is not running."));
        }
    };

public:
    void getShareableContent(bool, bool, ShareableContentCompletion completion) override {
        if (completion) completion(std::nullopt, refusal());
    }
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter&, const StreamConfiguration&,
                                              std::weak_ptr<StreamDelegate>) override {
        return std::make_shared<RefusedStream>();
    }
};

RefusingCaptureService refusing;
std::atomic<ScreenCaptureService*> installed{nullptr};

} // namespace

ScreenCaptureService& screenCaptureService() {
    ScreenCaptureService* s = installed.load(std::memory_order_acquire);
    return s ? *s : refusing;
}

void installScreenCaptureService(ScreenCaptureService* service) { installed.store(service, std::memory_order_release); }

} // namespace platform
