#pragma once

#include "Platform/Desktop/Geometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A Core Graphics display identifier; 0 is never a valid display.
using DisplayID = std::uint32_t;

// Core Graphics error codes, as the display calls report them.
enum class CGError : std::int32_t {
    success = 0,
    failure = 1000,
    illegalArgument = 1001,
    invalidConnection = 1002,
    cannotComplete = 1004,
    notImplemented = 1006,
    rangeCheck = 1007,
    invalidOperation = 1010,
    noneAvailable = 1011,
};

// One display mode: its size in points and in pixels and its refresh rate (0 when the display
// does not report one).
struct DisplayMode {
    std::int32_t modeID = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    double refreshRate = 0;
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// How far a completed configuration reaches: this application, the login session, or the user's
// permanent display preferences.
enum class ConfigureOption { forAppOnly, forSession, permanently };

// A display configuration transaction: the changes are collected here and applied together (or
// refused together) when it is completed.
struct DisplayConfiguration {
    struct Origin {
        std::int32_t x = 0;
        std::int32_t y = 0;
    };
    std::map<DisplayID, Origin> origins;
    // Display -> the display it should mirror; 0 to mirror nothing.
    std::map<DisplayID, DisplayID> mirrors;

    void configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) { origins[display] = {x, y}; }
    void configureMirror(DisplayID display, DisplayID master) { mirrors[display] = master; }
};

// One screen of the application's screen list: its frame (global display coordinates), its
// "NSScreenNumber" when the device description has one, and its localized name.
struct Screen {
    Rect frame;
    std::optional<DisplayID> screenNumber;
    std::string localizedName;
};

using ObserverToken = std::uint64_t;

// The display services of Core Graphics and the application's screen list.
class DisplayServices {
public:
    virtual ~DisplayServices() = default;

    virtual CGError activeDisplayList(std::vector<DisplayID>& out) = 0;
    virtual CGError onlineDisplayList(std::vector<DisplayID>& out) = 0;
    virtual DisplayID mainDisplay() = 0;
    // A zero rectangle for a display that is not there.
    virtual Rect bounds(DisplayID display) = 0;
    virtual std::optional<DisplayMode> currentMode(DisplayID display) = 0;
    // Every mode of the display; with includeDuplicateLowResolution also the low-resolution modes
    // that share a point size with a HiDPI one.
    virtual std::vector<DisplayMode> allModes(DisplayID display, bool includeDuplicateLowResolution) = 0;
    virtual CGError setMode(DisplayID display, const DisplayMode& mode) = 0;

    // The display this one mirrors (0 when none) and whether it is in a mirror set at all.
    virtual DisplayID mirrorsDisplay(DisplayID display) = 0;
    virtual bool isInMirrorSet(DisplayID display) = 0;
    virtual std::uint32_t vendorNumber(DisplayID display) = 0;
    virtual std::uint32_t modelNumber(DisplayID display) = 0;

    // Begins a transaction; nothing (with the error) when none can be begun.
    virtual std::optional<DisplayConfiguration> beginConfiguration(CGError* error = nullptr) = 0;
    virtual CGError completeConfiguration(const DisplayConfiguration& configuration, ConfigureOption option) = 0;

    virtual std::vector<Screen> screens() = 0;

    // The application's did-change-screen-parameters notification, delivered on the main queue.
    virtual ObserverToken observeScreenParameters(std::function<void()> handler) = 0;
    virtual void removeScreenParametersObserver(ObserverToken token) = 0;
};

} // namespace platform
