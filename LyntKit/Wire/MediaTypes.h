#pragma once

#include "LyntKit/Wire/WireEnum.h"
#include "Platform/Foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lynt {

enum class VideoCodec : std::uint8_t { h264 = 1, hevc = 2 };
enum class VideoPath : std::uint8_t { tcp = 0, udp = 1 };
enum class ScreenMode : std::uint8_t { extend = 0, moveHere = 1 };

template <> struct WireEnumRange<VideoCodec> {
    static constexpr auto first = VideoCodec::h264, last = VideoCodec::hevc;
};
template <> struct WireEnumRange<VideoPath> {
    static constexpr auto first = VideoPath::tcp, last = VideoPath::udp;
};
template <> struct WireEnumRange<ScreenMode> {
    static constexpr auto first = ScreenMode::extend, last = ScreenMode::moveHere;
};

// The codec's name in `Hello.codecs` and `Welcome.codec`: "h264" or "hevc".
constexpr std::string_view name(VideoCodec codec) {
    return codec == VideoCodec::h264 ? "h264" : "hevc";
}

constexpr std::optional<VideoCodec> videoCodecNamed(std::string_view text) {
    if (text == name(VideoCodec::h264)) return VideoCodec::h264;
    if (text == name(VideoCodec::hevc)) return VideoCodec::hevc;
    return std::nullopt;
}

// Codec, picture size and parameter sets. Width and height travel as u32; at most 255
// parameter sets of at most 65535 bytes each can be sent.
struct VideoFormat {
    VideoCodec codec = VideoCodec::h264;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<Bytes> parameterSets{};

    bool operator==(const VideoFormat&) const = default;
};

// One encoded picture.
struct VideoFrame {
    std::uint32_t number = 0;
    bool isKeyframe = false;
    std::uint64_t timestampMicros = 0;
    Bytes data{};

    bool operator==(const VideoFrame&) const = default;
};

struct SoundFormat {
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::uint16_t framesPerPacket = 0;

    bool operator==(const SoundFormat&) const = default;
};

} // namespace lynt
