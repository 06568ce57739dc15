#pragma once

#include "Host/Capture/CaptureError.h"
#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class Queue;
}

namespace host {

// Captures one display and hands every complete frame to onFrame, on the queue it was made
// with (the session's video queue). start() and stop() are coroutines on the caller's queue
// (platform::spawn); onStopped runs on the capture framework's thread. Set the callbacks before
// start().
class ScreenCapturer : public platform::StreamOutput,
                       public platform::StreamDelegate,
                       public std::enable_shared_from_this<ScreenCapturer> {
public:
    static constexpr int kFindDisplayTries = 30;
    static constexpr std::chrono::milliseconds kFindDisplayRetry{100};
    static constexpr std::uint32_t kPixelFormat = 0x34323076; // '420v'

    static std::shared_ptr<ScreenCapturer> make(std::shared_ptr<platform::Queue> queue,
                                                platform::ScreenCaptureService& service = platform::screenCaptureService());

    std::function<void(platform::PixelBufferRef, platform::MediaTime)> onFrame;
    std::function<void(const platform::StreamError&)> onStopped;

    // Throws what finding the display throws, then platform::StreamError when the stream cannot
    // be set up (also for a size or rate outside 1 to 2^31 - 1) or started; the earlier stream
    // is then kept. A stream started before is released, not stopped, when the new one is kept.
    asio::awaitable<void> start(std::uint32_t displayID, std::int64_t pixelWidth, std::int64_t pixelHeight,
                                std::int64_t fps, bool hideOwnWindows);
    // Never throws.
    asio::awaitable<void> stop();
    bool isCapturing() const { return stream_ != nullptr; }

    struct FoundDisplay {
        platform::SCDisplay display;
        platform::ShareableContent content;
    };
    // Up to 30 requests 100 ms apart; throws the last failed request's error, else
    // CaptureError::displayNotFound.
    static asio::awaitable<FoundDisplay> findDisplay(std::uint32_t displayID,
                                                     platform::ScreenCaptureService& service = platform::screenCaptureService());

    void streamDidOutputSampleBuffer(platform::CaptureStream& stream, platform::SampleBufferRef sample,
                                     platform::StreamOutputType type) override;
    void streamDidStopWithError(platform::CaptureStream& stream, const platform::StreamError& error) override;

private:
    ScreenCapturer(std::shared_ptr<platform::Queue> queue, platform::ScreenCaptureService& service)
        : queue_(std::move(queue)), service_(service) {}

    std::shared_ptr<platform::CaptureStream> stream_;
    std::shared_ptr<platform::Queue> queue_;
    platform::ScreenCaptureService& service_;
};

} // namespace host
