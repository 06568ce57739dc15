#include "Host/Net/FramePacer.h"

#include "Host/Net/DatagramLink.h"
#include "Platform/Runtime/Queue.h"

#include <algorithm>
#include <chrono>

namespace host {

std::shared_ptr<FramePacer> FramePacer::make(std::shared_ptr<platform::Queue> videoQueue, Channel channel) {
    return std::shared_ptr<FramePacer>(new FramePacer(std::move(videoQueue), std::move(channel)));
}

FramePacer::FramePacer(std::shared_ptr<platform::Queue> queue, Channel channel)
    : queue_(std::move(queue)), channel_(std::move(channel)) {}

double FramePacer::uptime() const {
    return std::chrono::duration<double>(queue_->now().time_since_epoch()).count();
}

platform::MediaTime FramePacer::hostTime() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(queue_->now().time_since_epoch()).count();
    // Clamped because a negative count converted to unsigned would become a huge time.
    return platform::MediaTime::fromNanoseconds(ns > 0 ? std::uint64_t(ns) : 0);
}

template <class Work>
auto FramePacer::fromEncoder(const std::shared_ptr<VideoEncoder>& source, Work work) {
    // The encoder holds these callbacks, so they hold it weakly; the queued work holds it
    // strongly so that identity is compared against a live object.
    return [weakSelf = weak_from_this(), weakSource = std::weak_ptr<VideoEncoder>(source),
            work = std::move(work)](auto&&... args) {
        auto self = weakSelf.lock();
        auto from = weakSource.lock();
        if (!self || !from) return;
        self->queue_->async([self, from, work, ...args = std::forward<decltype(args)>(args)]() mutable {
            // Compared when the work runs, not when it is queued, so output already waiting when
            // the encoder was replaced or stopped is discarded.
            if (self->encoder != from) return;
            work(*self, std::move(args)...);
        });
    };
}

void FramePacer::install(std::shared_ptr<VideoEncoder> next) {
    if (encoder && encoder != next) encoder->invalidate();
    next->onFormat = fromEncoder(next, [](FramePacer& self, lynt::VideoFormat format) { self.receiveFormat(format); });
    next->onFrame = fromEncoder(next, [](FramePacer& self, lynt::VideoFrame frame) { self.emit(std::move(frame)); });
    next->onDrop = fromEncoder(next, [](FramePacer& self) { self.encodingDropped(); });
    next->forceKeyframe = true;
    encoder = std::move(next);
}

void FramePacer::reset() {
    stop();
    // Late output of the old encoder fails the check in fromEncoder, so it cannot lower the new
    // stream's count. The frame counter, path, link and probe carry over.
    encoding = 0;
    heldBack.reset();
    lastBuffer.reset();
    lastFormat.reset();
    acks.reset();
}

void FramePacer::stop() {
    if (auto old = std::move(encoder)) old->invalidate();
    encoder.reset();
}

void FramePacer::encode(platform::PixelBufferRef buffer, platform::MediaTime time) {
    // Only a picture the encoder accepts is counted; emit or encodingDropped takes it off again.
    if (encoder->encode(std::move(buffer), time)) ++encoding;
}

bool FramePacer::heldBackByBytes() const {
    return path == lynt::VideoPath::tcp && channel_.pendingSendBytes &&
           channel_.pendingSendBytes() > maxPendingSendBytes;
}

void FramePacer::submit(platform::PixelBufferRef buffer, platform::MediaTime time) {
    // Before the encoder is in, the newest picture waits for it: a capture may hand over its
    // first picture while it starts, and a still screen sends no other.
    lastBuffer = buffer;
    if (!encoder) return;
    if (onCapture) onCapture();
    if (!encoder) return; // the path check may end the stream's encoder
    if (framesInFlight() > maxInFlight && acks.isStalled(stallSeconds, uptime())) acks.forgetInFlight();
    if (framesInFlight() > maxInFlight || heldBackByBytes()) {
        heldBack.emplace(std::move(buffer), time);
        return;
    }
    heldBack.reset();
    encode(std::move(buffer), time);
}

void FramePacer::releaseHeld() {
    if (!heldBack || !encoder || framesInFlight() > maxInFlight) return;
    auto [buffer, time] = std::move(*heldBack);
    heldBack.reset();
    // A held picture is stamped with its release time if that is later: captured at 5.00 s and
    // released at 5.03 s, it goes out as 5.03 s.
    encode(std::move(buffer), std::max(time, hostTime()));
}

void FramePacer::acknowledge(std::uint32_t number) {
    acks.acknowledged(number, uptime());
    releaseHeld();
}

void FramePacer::encodingDropped() {
    encoding = std::max<std::int64_t>(0, encoding - 1);
    releaseHeld();
}

void FramePacer::emit(lynt::VideoFrame frame) {
    encoding = std::max<std::int64_t>(0, encoding - 1);
    frame.number = ++frameCounter;
    acks.sent(frame.number, uptime());
    // Read now because the frame may be moved into the message below.
    const bool keyframe = frame.isKeyframe;
    // Even on the UDP path, the first keyframe after a format change takes the channel, which also
    // carries the format message.
    const bool overTCP = path == lynt::VideoPath::tcp || !udp || (keyframe && formatChanged);
    if (overTCP) {
        channel_.send(lynt::Message::VideoFrame{std::move(frame)});
        if (keyframe) formatChanged = false;
        // The probe needs a keyframe of its own over UDP.
        if (keyframe && probe) {
            // Queued so that emit finishes before the encoder is called again.
            queue_->async([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->forceKeyframe();
            });
        }
        return;
    }
    udp->sendVideo(frame);
    // Set by the first UDP frame of the probe only; later frames do not extend it.
    if (probe && !probe->deadline) probe->deadline = queue_->now() + probeDeadline;
    if (keyframe) formatChanged = false;
}

void FramePacer::receiveFormat(const lynt::VideoFormat& format) {
    // Only a format that differs from the last one marks a change, yet every format received is
    // sent on.
    if (!lastFormat || *lastFormat != format) {
        lastFormat = format;
        formatChanged = true;
    }
    channel_.send(lynt::Message::VideoFormat{format});
}

void FramePacer::forceKeyframe() {
    if (!encoder) return;
    encoder->forceKeyframe = true;
    platform::PixelBufferRef picture = heldBack ? heldBack->first : lastBuffer;
    // With no picture yet the encoder's flag stays set, so the request waits for the next submit.
    // Otherwise the picture is encoded regardless of the in-flight limit.
    if (!picture) return;
    heldBack.reset();
    encode(std::move(picture), hostTime());
}

} // namespace host
