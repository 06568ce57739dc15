#pragma once

#include <string>
#include <string_view>

namespace host {

// The two permissions the host needs, their settings deep links, and the once-per-process
// screen-recording request.
class Permissions {
public:
    Permissions() = delete;

    static constexpr std::string_view screenRecordingLink =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    static constexpr std::string_view accessibilityLink =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

    // True once the system's screen-capture access request has been made in this process.
    static bool askedForScreenRecording;

    static bool screenRecordingAllowed();
    static bool accessibilityAllowed();
    // Makes the screen-capture access request unless it was made before in this process.
    static void requestScreenRecordingOnce();
    // The accessibility trust check with the system's prompt.
    static void promptForAccessibility();
    // Opens the link when it is a URL; anything else is ignored.
    static void open(std::string_view link);
    static bool isURL(std::string_view text);
};

} // namespace host
