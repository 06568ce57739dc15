#pragma once

#include "LyntKit/VNC/RFBRect.h"
#include "Platform/Runtime/Clock.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lynt {

// One decoded FramebufferUpdate and what it cost.
struct RFBUpdate {
    int rects = 0;                              // DesktopSize included, LastRect not
    std::map<std::int32_t, int> encodings;      // rectangles per encoding
    std::size_t bytes = 0;                      // on the wire, message-type byte included
    bool resized = false;                       // a DesktopSize changed the framebuffer size
    std::vector<RFBRect> damage;                // changed areas, in order
    platform::Duration receiveWait{};           // waiting for the network while it was read
    platform::Duration elapsed{};               // from after the message-type byte to the end

    // The time the device itself spent on the update.
    platform::Duration decodeTime() const { return elapsed - receiveWait; }

    friend bool operator==(const RFBUpdate&, const RFBUpdate&) = default;
};

// A server-to-client message the client understands.
struct RFBServerMessage {
    // The colours themselves are skipped.
    struct ColourMapEntries {
        int count = 0;
        friend bool operator==(const ColourMapEntries&, const ColourMapEntries&) = default;
    };
    // The server's clipboard, or none when it was longer than RFBLimits::maxCutText and skipped.
    struct ServerCutText {
        std::optional<std::string> text;
        friend bool operator==(const ServerCutText&, const ServerCutText&) = default;
    };
    struct Bell {
        friend bool operator==(const Bell&, const Bell&) = default;
    };

    std::variant<RFBUpdate, ColourMapEntries, ServerCutText, Bell> value;

    friend bool operator==(const RFBServerMessage&, const RFBServerMessage&) = default;
};

} // namespace lynt
