#include "LyntKit/Datagram/FrameAssembler.h"

#include <iterator>

namespace lynt {

std::optional<VideoFrame> FrameAssembler::add(VideoFragment fragment, double now) {
    if (fragment.count == 0 || fragment.index >= fragment.count) return std::nullopt;

    auto found = partials_.find(fragment.frameNumber);
    if (found == partials_.end()) {
        Partial partial;
        partial.chunks.resize(fragment.count);
        partial.isKeyframe = fragment.isKeyframe;
        partial.timestampMicros = fragment.timestampMicros;
        partial.started = now;
        found = partials_.emplace(fragment.frameNumber, std::move(partial)).first;
    } else if (found->second.chunks.size() != fragment.count) {
        return std::nullopt;
    }
    Partial& partial = found->second;
    auto& slot = partial.chunks[fragment.index];
    if (slot) return std::nullopt;
    slot = std::move(fragment.payload);
    ++partial.received;

    if (partial.received < partial.chunks.size()) {
        if (partials_.size() > maxPartials) prune(now);
        return std::nullopt;
    }

    std::size_t total = 0;
    for (const auto& chunk : partial.chunks) total += chunk->size();
    VideoFrame frame{found->first, partial.isKeyframe, partial.timestampMicros, {}};
    frame.data.reserve(total);
    for (const auto& chunk : partial.chunks) frame.data.insert(frame.data.end(), chunk->begin(), chunk->end());
    partials_.erase(found);
    prune(now);
    return frame;
}

void FrameAssembler::prune(double now) {
    std::erase_if(partials_, [now](const auto& entry) { return !(now - entry.second.started < maxAge); });
    // The map is ordered by frame number: the oldest numbers go first.
    while (partials_.size() > maxPartials) partials_.erase(partials_.begin());
}

} // namespace lynt
