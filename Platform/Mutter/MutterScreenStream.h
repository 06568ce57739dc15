#pragma once

#include "Platform/Mutter/MutterSession.h"
#include "Platform/Mutter/PipeWireVideoStream.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <cstdint>
#include <vector>

namespace platform {

// A screen-cast stream being received: the mutter session that records it and the PipeWire
// consumer of its frames, which it hands to every sink (on the PipeWire thread). mutter sends a
// frame only when the picture changes, so a sink added later starts with the last one (whose
// buffer the consumer keeps). It ends when released, or by itself when mutter closes the session or the PipeWire
// stream breaks.
class MutterScreenStream {
public:
    using Sink = std::function<void(const SourceImage&)>;
    using SinkId = std::uint64_t;

    // `width` x `height` is the size offered to the producer (a virtual monitor takes it);
    // 0 x 0 takes the monitor's.
    static std::shared_ptr<MutterScreenStream> start(std::shared_ptr<DBusConnection> bus, const MutterSession::Request& request,
                                                     int width, int height, std::string& error);
    ~MutterScreenStream();
    MutterScreenStream(const MutterScreenStream&) = delete;
    MutterScreenStream& operator=(const MutterScreenStream&) = delete;

    SinkId addSink(Sink sink);
    void removeSink(SinkId id);
    // Each handler is called once when the stream ends by itself, on a thread of the bus or of
    // PipeWire; a handler added after the end is called at once.
    void addEndedHandler(std::function<void(const std::string&)> handler);
    bool ended() const;

    bool resize(int width, int height) { return video_->resize(width, height); }
    bool waitUntilRunningAt(int width, int height, std::chrono::milliseconds deadline) {
        return video_->waitUntilRunningAt(width, height, deadline);
    }
    int width() const { return video_->width(); }
    int height() const { return video_->height(); }
    MutterSession& session() { return *session_; }

private:
    MutterScreenStream() = default;

    struct Sinks {
        std::mutex lock;
        std::map<SinkId, std::shared_ptr<Sink>> sinks;
        SinkId next = 1;
        bool ended = false;
        std::string endReason;
        std::vector<std::function<void(const std::string&)>> onEnded;
        SourceImage last;
    };
    std::shared_ptr<Sinks> sinks_ = std::make_shared<Sinks>();
    std::shared_ptr<MutterSession> session_;
    std::unique_ptr<PipeWireVideoStream> video_;
};

} // namespace platform
