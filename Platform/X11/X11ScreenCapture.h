#pragma once

#include "Platform/Desktop/ScreenCapture.h"

#include <memory>
#include <string>

namespace platform {

class Runtime;
class WindowList;
class Workspace;

// The capture framework of an X display. Shareable content lists the displays of the screen's
// RandR layout (virtual monitors included), plus, once window sources are given, the on-screen
// windows and the running applications (read on the main queue, where those sources live).
// Streams are X11CaptureStreams. Completions run on a framework queue of its own.
class X11ScreenCapture final : public ScreenCaptureService {
public:
    X11ScreenCapture(Runtime& runtime, std::string display);
    ~X11ScreenCapture() override;
    X11ScreenCapture(const X11ScreenCapture&) = delete;
    X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

    // Where the windows and applications of the shareable content come from; either may be null.
    // They must outlive this object.
    void setWindowSources(WindowList* windows, Workspace* workspace);

    void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override;
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              std::weak_ptr<StreamDelegate> delegate) override;

    // Stops every running stream as the system would (systemStoppedStream).
    void stopEveryStream(const StreamError& error);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
