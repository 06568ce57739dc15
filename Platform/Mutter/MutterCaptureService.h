#pragma once

#include "Platform/Linux/DBusConnection.h"
#include "Platform/Desktop/ScreenCapture.h"

#include <memory>

namespace platform {

class Clock;
class MutterDisplays;
class MutterStreamRegistry;
class MutterVirtualDisplays;
class Queue;
class Runtime;

// The capture framework over mutter's screen casts: a stream of a real monitor records it
// (RecordMonitor) in a session of its own while it runs; a stream of a virtual display reads the
// stream the display already owns. Frames arrive when mutter repaints, with the pointer drawn
// in, and become NV12 pictures of the configured size through the shared converter, at most one
// per minimum frame interval. Shareable content has the displays only: no window or application
// is visible to a Wayland client.
class MutterCaptureService final : public ScreenCaptureService {
public:
    MutterCaptureService(Runtime& runtime, std::shared_ptr<DBusConnection> bus, MutterDisplays& displays,
                         MutterVirtualDisplays& virtualDisplays, MutterStreamRegistry& streams);
    ~MutterCaptureService() override;

    void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override;
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              std::weak_ptr<StreamDelegate> delegate) override;

    class Stream;

private:
    const Clock& clock_;
    std::shared_ptr<Queue> framework_;
    std::shared_ptr<DBusConnection> bus_;
    MutterDisplays& displays_;
    MutterVirtualDisplays& virtualDisplays_;
    MutterStreamRegistry& streams_;
};

} // namespace platform
