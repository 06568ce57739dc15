#pragma once

#include "Platform/Desktop/Overlays.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// Simulated overlay windows: the world records what is shown; the screen of an overlay is the display under its centre.
class SimOverlays : public Overlays {
public:
    explicit SimOverlays(SimWorld& world) : world_(world) {}

    std::int32_t shieldingWindowLevel() override;
    OverlayID show(const OverlayWindow& window) override;
    void orderOut(OverlayID overlay) override;
    std::optional<DisplayID> screenOf(OverlayID overlay) override;

private:
    SimWorld& world_;
};

} // namespace platform
