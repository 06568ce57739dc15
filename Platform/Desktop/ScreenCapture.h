#pragma once

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/Displays.h"
#include "Platform/Desktop/Geometry.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SampleBuffer.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Queue;

// An error of the capture framework, with its domain, code and localized description.
class StreamError : public std::exception {
public:
    static constexpr const char* kDomain = "SCStreamErrorDomain";

    StreamError(std::int64_t code, std::string message, std::string domain = kDomain)
        : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    // The localized description.
    const char* what() const noexcept override { return message_.c_str(); }
    // The form for log lines: Error Domain=<domain> Code=<code> "<description>".
    std::string description() const {
        return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + message_ + "\"";
    }

    friend bool operator==(const StreamError& a, const StreamError& b) {
        return a.domain_ == b.domain_ && a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    std::string domain_;
    std::int64_t code_;
    std::string message_;
};

namespace stream_error_code {
inline constexpr std::int64_t userDeclined = -3801;
inline constexpr std::int64_t failedToStart = -3802;
inline constexpr std::int64_t invalidParameter = -3804;
inline constexpr std::int64_t attemptToStartStreamState = -3807;
inline constexpr std::int64_t attemptToStopStreamState = -3808;
inline constexpr std::int64_t noCaptureSource = -3815;
inline constexpr std::int64_t systemStoppedStream = -3821;
} // namespace stream_error_code

// What can be captured: displays (sizes in points), applications and windows.
struct SCDisplay {
    DisplayID displayID = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    Rect frame;
};

struct SCRunningApplication {
    Pid processID = 0;
    std::string bundleIdentifier;
    std::string applicationName;
};

struct SCWindow {
    std::uint32_t windowID = 0;
    Rect frame;
    std::optional<Pid> owningProcessID;
    std::string title;
    bool isOnScreen = true;
};

struct ShareableContent {
    std::vector<SCDisplay> displays;
    std::vector<SCRunningApplication> applications;
    std::vector<SCWindow> windows;
};

// One display, less the excluded applications' windows (except the excepted windows) or less
// the excluded windows.
struct ContentFilter {
    DisplayID display = 0;
    std::vector<Pid> excludedApplications;
    std::vector<std::uint32_t> exceptingWindows;
    std::vector<std::uint32_t> excludedWindows;

    static ContentFilter forDisplay(const SCDisplay& display, const std::vector<SCWindow>& excludingWindows);
    static ContentFilter forDisplay(const SCDisplay& display, const std::vector<SCRunningApplication>& excludingApplications,
                                    const std::vector<SCWindow>& exceptingWindows);
};

struct StreamConfiguration {
    std::int64_t width = 0;
    std::int64_t height = 0;
    MediaTime minimumFrameInterval = MediaTime::invalid();
    std::uint32_t pixelFormat = 0x42475241; // 'BGRA'
    std::int64_t queueDepth = 3;
    bool showsCursor = true;
};

// Why a backend that delivers NV12 pictures ('420v') cannot serve a configuration (no size, a size past
// the pixel buffers' limit, another format, no queue): invalidParameter; none when it can.
std::optional<StreamError> nv12ConfigurationError(const StreamConfiguration& configuration);

enum class StreamOutputType { screen, audio, microphone };

// A captured frame's status, in its sample's attachments (SampleAttachments::frameStatus).
enum class FrameStatus : std::int64_t { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

class CaptureStream;

// Receives the samples of the types it was added for, on the queue it was added with.
class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    virtual void streamDidOutputSampleBuffer(CaptureStream& stream, SampleBufferRef sample, StreamOutputType type) = 0;
};

// Told when the stream stops by itself, on the framework's own thread.
class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void streamDidStopWithError(CaptureStream& stream, const StreamError& error) = 0;
};

using StreamCompletion = std::function<void(std::optional<StreamError>)>;

// A capture stream. Outputs and the delegate are held weakly. Completions run on the framework's
// own thread. Releasing a stream ends its capture without a delegate call.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // None on success.
    virtual std::optional<StreamError> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                       std::shared_ptr<Queue> sampleHandlerQueue) = 0;
    virtual void startCapture(StreamCompletion completion) = 0;
    virtual void stopCapture(StreamCompletion completion) = 0;
};

using ShareableContentCompletion = std::function<void(std::optional<ShareableContent>, std::optional<StreamError>)>;

// The capture framework.
class ScreenCaptureService {
public:
    virtual ~ScreenCaptureService() = default;
    // Calls back on the framework's own thread with the content or an error.
    virtual void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                     ShareableContentCompletion completion) = 0;
    virtual std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                      const StreamConfiguration& configuration,
                                                      std::weak_ptr<StreamDelegate> delegate) = 0;
};

// The capture framework of the process: the installed backend, or one that refuses every
// request (userDeclined) while none is installed. Installed once at start (or by a test).
ScreenCaptureService& screenCaptureService();
void installScreenCaptureService(ScreenCaptureService* service);

} // namespace platform
