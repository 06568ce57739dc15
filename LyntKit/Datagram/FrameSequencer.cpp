#include "LyntKit/Datagram/FrameSequencer.h"

namespace lynt {

FrameSequencer::Output FrameSequencer::add(VideoFrame frame, double now) {
    seenAny_ = true;
    if (lastDelivered_ && *lastDelivered_ >= frame.number) return {};

    Output output;
    if (frame.isKeyframe) {
        std::erase_if(held_, [&](const auto& entry) { return entry.first <= frame.number; });
        deliver(std::move(frame), output.frames);
        drain(output.frames);
        gapStarted_ = held_.empty() ? std::nullopt : std::optional(now);
        return output;
    }
    if (needsKeyframe_) {
        output.requestKeyframe = requestDue(now);
        return output;
    }
    // Not stale and not waiting, so a frame was delivered.
    if (std::uint64_t{frame.number} == std::uint64_t{*lastDelivered_} + 1) {
        deliver(std::move(frame), output.frames);
        drain(output.frames);
        if (held_.empty()) {
            gapStarted_.reset();
        } else if (!gapStarted_) {
            gapStarted_ = now;
        }
        return output;
    }

    held_.insert_or_assign(frame.number, std::move(frame));
    if (!gapStarted_) gapStarted_ = now;
    if (held_.size() > maxHeld || now - *gapStarted_ > maxGap) {
        giveUpGap();
        output.requestKeyframe = requestDue(now);
    }
    return output;
}

bool FrameSequencer::tick(double now) {
    if (!seenAny_) return false;
    if (gapStarted_ && now - *gapStarted_ > maxGap) giveUpGap();
    return needsKeyframe_ && requestDue(now);
}

void FrameSequencer::deliver(VideoFrame frame, std::vector<VideoFrame>& out) {
    lastDelivered_ = frame.number;
    needsKeyframe_ = false;
    out.push_back(std::move(frame));
}

void FrameSequencer::drain(std::vector<VideoFrame>& out) {
    while (!held_.empty() && std::uint64_t{held_.begin()->first} == std::uint64_t{*lastDelivered_} + 1) {
        auto next = held_.extract(held_.begin());
        deliver(std::move(next.mapped()), out);
    }
}

void FrameSequencer::giveUpGap() {
    held_.clear();
    gapStarted_.reset();
    needsKeyframe_ = true;
}

bool FrameSequencer::requestDue(double now) {
    if (now - lastRequest_ < keyframeRetry) return false;
    lastRequest_ = now;
    return true;
}

} // namespace lynt
