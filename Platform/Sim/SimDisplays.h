#pragma once

#include "Platform/Desktop/Displays.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// Display services of the simulated computer: arrangement, modes, mirroring and configuration
// transactions that can be refused.
class SimDisplays : public DisplayServices {
public:
    explicit SimDisplays(SimWorld& world) : world_(world) {}

    CGError activeDisplayList(std::vector<DisplayID>& out) override;
    CGError onlineDisplayList(std::vector<DisplayID>& out) override;
    DisplayID mainDisplay() override;
    Rect bounds(DisplayID display) override;
    std::optional<DisplayMode> currentMode(DisplayID display) override;
    std::vector<DisplayMode> allModes(DisplayID display, bool includeDuplicateLowResolution) override;
    CGError setMode(DisplayID display, const DisplayMode& mode) override;
    DisplayID mirrorsDisplay(DisplayID display) override;
    bool isInMirrorSet(DisplayID display) override;
    std::uint32_t vendorNumber(DisplayID display) override;
    std::uint32_t modelNumber(DisplayID display) override;
    // The error pointer may be null. Changes are gathered in the returned value and take effect
    // only when it is passed to completeConfiguration(), which applies them together or refuses
    // them all.
    std::optional<DisplayConfiguration> beginConfiguration(CGError* error) override;
    CGError completeConfiguration(const DisplayConfiguration& configuration, ConfigureOption option) override;
    std::vector<Screen> screens() override;
    ObserverToken observeScreenParameters(std::function<void()> handler) override;
    void removeScreenParametersObserver(ObserverToken token) override;

private:
    SimWorld& world_;
};

} // namespace platform
