#pragma once

#include "Platform/Desktop/Geometry.h"

#include <cstdint>
#include <functional>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

using Pid = std::int32_t;

// An accessibility element of another process: an application (element 0) or one of its windows.
// It is a plain identifier: it stays valid (and comparable) after the window has closed, when
// every request on it fails with invalidUIElement. Equality is the platform's CFEqual.
struct AXElement {
    Pid pid = 0;
    std::uint64_t element = 0;

    bool isApplication() const { return element == 0; }
    friend bool operator==(const AXElement&, const AXElement&) = default;
};

// Accessibility status codes.
enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notImplemented = -25208,
    apiDisabled = -25211,
    noValue = -25212,
};

// An attribute value: nothing, a boolean, a point, a size, a text, an element or a list of elements.
using AXValue = std::variant<std::monostate, bool, Point, Size, std::string, AXElement, std::vector<AXElement>>;

// Attribute and action names used by the host.
namespace ax {
inline constexpr std::string_view windows = "AXWindows";
inline constexpr std::string_view focusedWindow = "AXFocusedWindow";
inline constexpr std::string_view mainWindow = "AXMainWindow";
inline constexpr std::string_view position = "AXPosition";
inline constexpr std::string_view size = "AXSize";
inline constexpr std::string_view minimized = "AXMinimized";
inline constexpr std::string_view fullScreen = "AXFullScreen";
inline constexpr std::string_view main = "AXMain";
inline constexpr std::string_view focused = "AXFocused";
inline constexpr std::string_view frontmost = "AXFrontmost";
inline constexpr std::string_view subrole = "AXSubrole";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view raise = "AXRaise";
inline constexpr std::string_view standardWindow = "AXStandardWindow";
inline constexpr std::string_view dialog = "AXDialog";
} // namespace ax

// The accessibility element interface. Every request is a synchronous message to the element's
// process and may block until the element's messaging time-out.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    virtual AXElement createApplication(Pid pid) = 0;
    virtual AXError copyAttributeValue(const AXElement& element, std::string_view attribute, AXValue& value) = 0;
    virtual AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) = 0;
    virtual AXError performAction(const AXElement& element, std::string_view action) = 0;
    virtual AXError pid(const AXElement& element, Pid& pid) = 0;
    // Seconds; 0 restores the default time-out.
    virtual AXError setMessagingTimeout(const AXElement& element, float seconds) = 0;

    // Whether this process is trusted for accessibility; with prompt the system offers its prompt.
    virtual bool isProcessTrusted() = 0;
    virtual bool isProcessTrustedWithOptions(bool prompt) = 0;
};

} // namespace platform

template <>
struct std::hash<platform::AXElement> {
    std::size_t operator()(const platform::AXElement& e) const noexcept {
        return std::hash<std::uint64_t>{}(e.element * 0x9E3779B97F4A7C15ull ^ std::uint64_t(std::uint32_t(e.pid)));
    }
};
