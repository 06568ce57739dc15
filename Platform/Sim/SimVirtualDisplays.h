#pragma once

#include "Platform/Desktop/VirtualDisplays.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// The simulated private virtual-display classes. A new display is placed to the right of the
// arrangement (or where the world says); applying settings offers the HiDPI mode and its
// low-resolution duplicate, within the world's refresh-rate limit.
class SimVirtualDisplays : public VirtualDisplayService {
public:
    explicit SimVirtualDisplays(SimWorld& world) : world_(world) {}

    bool isSupported() override;
    std::shared_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) override;
    bool hasPerDisplayHiDPI() override;

private:
    SimWorld& world_;
};

} // namespace platform
