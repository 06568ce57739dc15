#pragma once

#include "Platform/Foundation/JsonFwd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lynt {

// Fills `Hello.protocolVersion` and `Welcome.protocolVersion`; also advertised in discovery.
inline constexpr std::int64_t lyntProtocolVersion = 2;

// The device's picture area.
struct Viewport {
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double deviceScale = 0; // as the device reports it; the host's geometry does not use it
    double zoom = 0;

    platform::json::ObjectWriter toJson() const;
    static Viewport fromJson(const platform::json::Object& object);

    bool operator==(const Viewport&) const = default;
};

// The streamed picture.
struct DisplayInfo {
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;

    platform::json::ObjectWriter toJson() const;
    static DisplayInfo fromJson(const platform::json::Object& object);

    bool operator==(const DisplayInfo&) const = default;
};

// Sent by the device after authentication.
struct Hello {
    std::int64_t protocolVersion = 0;
    std::string deviceID{};
    std::string deviceName{};
    std::string deviceKind{};
    Viewport viewport{};
    std::vector<std::string> codecs{}; // by VideoCodec name
    std::int64_t maxFPS = 0;

    platform::json::ObjectWriter toJson() const;
    static Hello fromJson(const platform::json::Object& object);

    bool operator==(const Hello&) const = default;
};

// The stream the host set up in answer to Hello.
struct Welcome {
    std::int64_t protocolVersion = 0;
    std::string hostID{};
    std::string hostName{};
    DisplayInfo display{};
    std::string codec{}; // by VideoCodec name
    std::int64_t fps = 0;
    std::uint32_t displayID = 0;
    bool shapedToDevice = false;

    platform::json::ObjectWriter toJson() const;
    static Welcome fromJson(const platform::json::Object& object);

    bool operator==(const Welcome&) const = default;
};

} // namespace lynt
