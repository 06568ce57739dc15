#pragma once

#include "LyntKit/VNC/RFBButtons.h"
#include "LyntKit/VNC/RFBPixelFormat.h"
#include "Platform/Foundation/Bytes.h"

#include <cstdint>
#include <string_view>
#include <vector>

// Builders of the client-to-server messages, each returning the whole message. They never fail:
// numbers out of range are clamped or capped.
namespace lynt::RFBClientMessage {

Bytes setPixelFormat(const RFBPixelFormat& format);
// At most the first 65,535 encodings are written.
Bytes setEncodings(const std::vector<std::int32_t>& encodings);
// Each value clamped into 0...65,535.
Bytes framebufferUpdateRequest(bool incremental, int x, int y, int width, int height);
Bytes keyEvent(std::uint32_t keysym, bool down);
// x and y clamped into 0...65,535.
Bytes pointerEvent(RFBButtons buttons, int x, int y);
// The first RFBLimits::maxCutText Unicode scalars of UTF-8 text in Latin-1, "?" for any other.
Bytes clientCutText(std::string_view text);

} // namespace lynt::RFBClientMessage
