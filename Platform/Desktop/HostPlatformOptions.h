#pragma once

#include <cstdint>

namespace platform {

// How the host was asked to find the computer it serves (from its command line).
struct HostPlatformOptions {
    // Serve the simulated computer (a demo and test mode), never chosen on its own.
    bool simulated = false;
    // Start a private X desktop of the host's own even where a desktop is running.
    bool ownDesktop = false;
    // The private desktop's size in pixels.
    std::uint32_t desktopWidth = 1920;
    std::uint32_t desktopHeight = 1080;
};

} // namespace platform
