#pragma once

#include "LyntKit/Datagram/VideoFragment.h"
#include "LyntKit/Wire/MediaTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace lynt {

// Joins received video fragments back into whole frames. Time is the caller's, in seconds.
// Holds at most maxPartials incomplete frames, none older than maxAge.
class FrameAssembler {
public:
    static constexpr double maxAge = 0.5;
    static constexpr std::size_t maxPartials = 24;

    // The frame this fragment completed, if it completed one. Fragments with an impossible index,
    // a count that disagrees with the frame already started, or already received change nothing.
    std::optional<VideoFrame> add(VideoFragment fragment, double now);

    std::size_t pendingFrames() const { return partials_.size(); }

private:
    struct Partial {
        std::vector<std::optional<Bytes>> chunks;
        std::size_t received = 0;
        bool isKeyframe = false;
        std::uint64_t timestampMicros = 0;
        double started = 0;
    };

    void prune(double now);

    std::map<std::uint32_t, Partial> partials_;
};

} // namespace lynt
