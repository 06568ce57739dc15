#pragma once

#include "Platform/Linux/DBusConnection.h"
#include "Platform/Desktop/VirtualDisplays.h"
#include "Platform/Mutter/MutterScreenStream.h"

#include <memory>
#include <mutex>

namespace platform {

class MutterDisplays;
class MutterStreamRegistry;
class Queue;

// Virtual displays as mutter's virtual monitors: a RecordVirtual stream whose consumer offers a
// fixed size makes a monitor of exactly that size, which lives as long as the stream, so each
// display owns its stream (and capturing the display reads that same stream). HiDPI settings
// offer twice the size and then set the monitor's scale to 2 for the session.
class MutterVirtualDisplays final : public VirtualDisplayService {
public:
    MutterVirtualDisplays(std::shared_ptr<DBusConnection> bus, MutterDisplays& displays, MutterStreamRegistry& streams,
                          std::shared_ptr<Queue> mainQueue);
    ~MutterVirtualDisplays() override;

    bool isSupported() override { return true; }
    std::shared_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;

    // The stream of a virtual display made here, for capturing it; null for other displays.
    std::shared_ptr<MutterScreenStream> streamOf(DisplayID display);

    class Display;

private:
    std::shared_ptr<DBusConnection> bus_;
    MutterDisplays& displays_;
    MutterStreamRegistry& streams_;
    std::shared_ptr<Queue> mainQueue_;
    // One display is made at a time, so a new monitor is known to be the one just asked for.
    std::mutex creating_;
    std::mutex lock_;
    std::vector<std::weak_ptr<Display>> made_;
};

} // namespace platform
