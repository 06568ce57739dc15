#pragma once

#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimDesktop.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// The simulated computer's capture framework. Shareable content lists the simulated displays,
// applications and windows; a running stream renders its display's windows and curtains into
// NV12 pictures over a moving pattern (SimScreenCaptureRenderer), with the pointer when the
// configuration shows the cursor, one per minimum frame
// interval of the runtime's clock, from a pool as deep as the configured queue depth: while
// the receiver holds every picture of the pool, frames are skipped. Completions and delegate
// calls run on a framework queue of its own. A stream whose display goes away is stopped by
// the system (noCaptureSource). Failures and frame statuses can be scripted.
class SimScreenCapture final : public ScreenCaptureService {
public:
    SimScreenCapture(SimDesktop& mac, Runtime& runtime);
    ~SimScreenCapture() override;
    SimScreenCapture(const SimScreenCapture&) = delete;
    SimScreenCapture& operator=(const SimScreenCapture&) = delete;

    // Scripting. Requests are numbered from 1.
    void listDisplayFromRequest(DisplayID display, int request);
    void failRequest(int request, StreamError error);
    void failAddingOutput(std::optional<StreamError> error);
    void failStart(std::optional<StreamError> error);
    // A stream hands over its first picture before its start completes, as a capture that keeps
    // the screen's last picture does.
    void handPictureAtStart(bool atStart);
    // Statuses of the next frames of any stream; complete afterwards.
    void scriptFrameStatuses(const std::vector<FrameStatus>& statuses);
    // The system stops every running stream with this error.
    void stopEveryStream(const StreamError& error);

    // Reading.
    int contentRequests() const;
    std::size_t runningStreams() const;
    std::size_t framesDelivered() const;
    std::optional<ContentFilter> lastFilter() const;
    std::optional<StreamConfiguration> lastConfiguration() const;

    void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override;
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              std::weak_ptr<StreamDelegate> delegate) override;

    struct State;
    class Stream;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
