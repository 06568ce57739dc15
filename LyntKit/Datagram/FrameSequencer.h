#pragma once

#include "LyntKit/Wire/MediaTypes.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace lynt {

// Hands whole frames to the decoder strictly in frame-number order: holds a few early frames,
// gives up on a gap after a short time, then waits for a keyframe and asks for one at a bounded
// rate. Time is the caller's, in seconds.
class FrameSequencer {
public:
    static constexpr std::size_t maxHeld = 6;
    static constexpr double maxGap = 0.08;
    static constexpr double keyframeRetry = 0.5;

    struct Output {
        std::vector<VideoFrame> frames; // to decode now, in order
        bool requestKeyframe = false;
    };

    Output add(VideoFrame frame, double now);
    // Called periodically; true when a keyframe request is due.
    bool tick(double now);

    bool isWaitingForKeyframe() const { return needsKeyframe_; }

private:
    void deliver(VideoFrame frame, std::vector<VideoFrame>& out);
    void drain(std::vector<VideoFrame>& out);
    void giveUpGap();
    bool requestDue(double now);

    std::optional<std::uint32_t> lastDelivered_;
    bool needsKeyframe_ = true;
    bool seenAny_ = false;
    std::map<std::uint32_t, VideoFrame> held_;
    std::optional<double> gapStarted_;
    double lastRequest_ = std::numeric_limits<double>::lowest();
};

} // namespace lynt
