#pragma once

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// Accessibility of the simulated applications. Each request costs the application's response
// delay in virtual time; one slower than the element's messaging time-out costs the time-out and
// fails with cannotComplete. Every write is recorded in the world.
class SimAccessibility : public Accessibility {
public:
    explicit SimAccessibility(SimWorld& world) : world_(world) {}

    AXElement createApplication(Pid pid) override;
    AXError copyAttributeValue(const AXElement& element, std::string_view attribute, AXValue& value) override;
    AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) override;
    AXError performAction(const AXElement& element, std::string_view action) override;
    AXError pid(const AXElement& element, Pid& pid) override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    bool isProcessTrusted() override;
    bool isProcessTrustedWithOptions(bool prompt) override;

private:
    // Finds the element's application and charges the request's time; success or the failure.
    AXError reach(const AXElement& element, SimWorld::App*& app);
    SimWorld& world_;
};

// The simulated window server's list: visible windows of visible applications, front to back.
class SimWindowList : public WindowList {
public:
    explicit SimWindowList(SimWorld& world) : world_(world) {}
    std::optional<std::vector<WindowInfo>> onScreenWindows(bool excludeDesktopElements) override;

private:
    SimWorld& world_;
};

} // namespace platform
