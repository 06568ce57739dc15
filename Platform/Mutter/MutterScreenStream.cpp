#include "Platform/Mutter/MutterScreenStream.h"

namespace platform {


std::shared_ptr<MutterScreenStream> MutterScreenStream::start(std::shared_ptr<DBusConnection> bus,
                                                              const MutterSession::Request& request, int width,
                                                              int height, std::string& error) {
    std::shared_ptr<MutterScreenStream> stream(new MutterScreenStream());
    stream->session_ = MutterSession::start(std::move(bus), request, error);
    if (!stream->session_) return nullptr;
    std::weak_ptr<Sinks> weakSinks = stream->sinks_;
    auto ended = [weakSinks](const std::string& reason) {
        auto sinks = weakSinks.lock();
        if (!sinks) return;
        std::vector<std::function<void(const std::string&)>> handlers;
        {
            std::lock_guard guard(sinks->lock);
            if (sinks->ended) return;
            sinks->ended = true;
            sinks->endReason = reason;
            handlers.swap(sinks->onEnded);
        }
        for (auto& handler : handlers) handler(reason);
    };
    stream->session_->onClosed([ended] { ended("mutter closed the screen-cast session"); });
    stream->video_ = PipeWireVideoStream::open(
        {stream->session_->nodeId(), width, height, 60},
        [weakSinks](const SourceImage& image) {
            auto sinks = weakSinks.lock();
            if (!sinks) return;
            std::lock_guard guard(sinks->lock);
            // The consumer keeps this frame's buffer until the next frame has replaced it here.
            sinks->last = image;
            if (image.pixels == nullptr) return;
            for (const auto& [id, sink] : sinks->sinks) (*sink)(image);
        },
        [ended](const std::string& reason) { ended("the PipeWire stream ended: " + reason); }, error);
    if (!stream->video_) return nullptr;
    return stream;
}

MutterScreenStream::~MutterScreenStream() {
    {
        std::lock_guard guard(sinks_->lock);
        sinks_->ended = true;
        sinks_->onEnded.clear();
    }
    // The consumer goes before the session, so no frame arrives for a stopped stream.
    video_.reset();
    session_.reset();
}

MutterScreenStream::SinkId MutterScreenStream::addSink(Sink sink) {
    std::lock_guard guard(sinks_->lock);
    const auto id = sinks_->next++;
    auto shared = std::make_shared<Sink>(std::move(sink));
    sinks_->sinks[id] = shared;
    if (sinks_->last.pixels != nullptr) (*shared)(sinks_->last);
    return id;
}

void MutterScreenStream::removeSink(SinkId id) {
    // Sinks run under the lock, so after this returns the sink is not running.
    std::lock_guard guard(sinks_->lock);
    sinks_->sinks.erase(id);
}

void MutterScreenStream::addEndedHandler(std::function<void(const std::string&)> handler) {
    std::string reason;
    {
        std::lock_guard guard(sinks_->lock);
        if (!sinks_->ended) {
            sinks_->onEnded.push_back(std::move(handler));
            return;
        }
        reason = sinks_->endReason;
    }
    if (handler) handler(reason);
}

bool MutterScreenStream::ended() const {
    std::lock_guard guard(sinks_->lock);
    return sinks_->ended;
}

} // namespace platform
