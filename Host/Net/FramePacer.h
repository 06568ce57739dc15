#pragma once

#include "Host/Encode/VideoEncoder.h"
#include "LyntKit/Datagram/AckWatchdog.h"
#include "LyntKit/Wire/MediaTypes.h"
#include "LyntKit/Wire/Message.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {
class Queue;
}

namespace host {

class DatagramLink;

// A session's picture pipeline, on its video queue: captured pictures go to the encoder while
// few enough frames are between the screen and the device, the newest picture waits otherwise
// (replacing any older one), and encoded frames go out over the channel or the UDP link.
// Every call and every field belongs to the video queue.
class FramePacer : public std::enable_shared_from_this<FramePacer> {
public:
    // More frames than this in the encoder or unacknowledged hold the newest picture back.
    static constexpr std::int64_t maxInFlight = 2;
    // On TCP, more bytes than this waiting in the channel hold the newest picture back.
    static constexpr std::size_t maxPendingSendBytes = 4'000'000;
    // Acknowledgements stalled for longer stop counting against the stream.
    static constexpr double stallSeconds = 1.0;
    // A UDP probe's first frame over UDP must be confirmed within this time.
    static constexpr platform::Duration probeDeadline = std::chrono::seconds(2);

    // The session's control channel, as the pacer uses it; callable from the video queue.
    struct Channel {
        std::function<void(const lynt::Message&)> send;
        std::function<std::size_t()> pendingSendBytes;
    };

    struct Probe {
        std::uint32_t first = 0;
        std::optional<platform::TimePoint> deadline;
    };

    static std::shared_ptr<FramePacer> make(std::shared_ptr<platform::Queue> videoQueue, Channel channel);

    const std::shared_ptr<platform::Queue>& queue() const { return queue_; }

    // The encoder of a new stream: its output is wired here and its next picture is a keyframe.
    // A previous encoder is invalidated.
    void install(std::shared_ptr<VideoEncoder> encoder);
    // A new stream begins: the encoder is invalidated and dropped, nothing is held or counted,
    // and the watchdog catches up.
    void reset();
    // The session ends: the encoder is invalidated and dropped.
    void stop();

    // A captured picture.
    void submit(platform::PixelBufferRef buffer, platform::MediaTime time);
    // The encoder's output.
    void emit(lynt::VideoFrame frame);
    void receiveFormat(const lynt::VideoFormat& format);
    void encodingDropped();
    // The device's frameAck.
    void acknowledge(std::uint32_t number);
    // The next picture is a keyframe, encoded now from the newest picture there is.
    void forceKeyframe();

    std::int64_t framesInFlight() const { return encoding + acks.inFlight(); }
    // The host clock as seconds of uptime, and as a presentation time.
    double uptime() const;
    platform::MediaTime hostTime() const;

    // Runs for every captured picture before flow control (the UDP path's check).
    std::function<void()> onCapture;

    std::shared_ptr<VideoEncoder> encoder;
    // Pictures handed to the encoder and neither emitted nor dropped yet.
    std::int64_t encoding = 0;
    // Number of the last frame emitted; wraps.
    std::uint32_t frameCounter = 0;
    lynt::AckWatchdog acks;
    platform::PixelBufferRef lastBuffer;
    std::optional<std::pair<platform::PixelBufferRef, platform::MediaTime>> heldBack;
    std::optional<lynt::VideoFormat> lastFormat;
    // The format changed and no keyframe has been sent since.
    bool formatChanged = false;
    lynt::VideoPath path = lynt::VideoPath::tcp;
    std::shared_ptr<DatagramLink> udp;
    std::optional<Probe> probe;

private:
    FramePacer(std::shared_ptr<platform::Queue> queue, Channel channel);

    // Queues encoder output onto the video queue, dropped unless that encoder is still current.
    template <class Work>
    auto fromEncoder(const std::shared_ptr<VideoEncoder>& source, Work work);
    void encode(platform::PixelBufferRef buffer, platform::MediaTime time);
    void releaseHeld();
    bool heldBackByBytes() const;

    std::shared_ptr<platform::Queue> queue_;
    Channel channel_;
};

} // namespace host
