#pragma once

#include <functional>

namespace host {

// The twelve callbacks the panel's views call; what each does is the panel controller's
// business. Every one starts as a no-op, so a bundle may set only those it needs.
struct HostPanelActions {
    std::function<void()> allowScreenRecording = [] {};
    std::function<void()> allowAccessibility = [] {};
    std::function<void()> openSetup = [] {};
    std::function<void(bool)> setAccepting = [](bool) {};
    std::function<void()> endSession = [] {};
    std::function<void()> openPairing = [] {};
    std::function<void()> closePairing = [] {};
    std::function<void()> copyLink = [] {};
    std::function<void()> resetPairing = [] {};
    std::function<void()> checkForUpdates = [] {};
    std::function<void()> sendReport = [] {};
    std::function<void()> quit = [] {};
};

} // namespace host
