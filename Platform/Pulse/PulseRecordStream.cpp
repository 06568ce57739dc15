#include "Platform/Pulse/PulseRecordStream.h"

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

namespace platform {

PulseRecordStream::~PulseRecordStream() {
    // The owner stops the stream under the loop's lock; this only guards against a leak.
    if (stream_) pa_stream_unref(stream_);
}

bool PulseRecordStream::start(PulseContext& context, const std::string& source, Fragment fragment) {
    stop();
    if (!context.ready()) return false;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRate, std::uint8_t(kChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(context.get(), "Ovalis Sound", &spec, &map);
    if (!stream_) return false;
    context_ = &context;
    fragment_ = std::move(fragment);
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* user) { static_cast<PulseRecordStream*>(user)->context_->loop().signal(); }, this);
    pa_stream_set_read_callback(stream_, &PulseRecordStream::onReadable, this);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(-1);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = kFragmentFrames * kChannels * sizeof(float);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
        stop();
        return false;
    }
    context.loop().waitUntil([this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                                             pa_stream_get_state(stream_) == PA_STREAM_READY; },
                             PulseContext::kReplyLimit);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        stop();
        return false;
    }
    return true;
}

void PulseRecordStream::stop() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY && context_->ready()) {
        struct Corked {
            PulseMainLoop* loop;
            bool done = false;
        } corked{&context_->loop()};
        pa_operation* op = pa_stream_cork(
            stream_, 1,
            [](pa_stream*, int, void* user) {
                auto* c = static_cast<Corked*>(user);
                c->done = true;
                c->loop->signal();
            },
            &corked);
        if (op) {
            context_->loop().waitUntil([&] { return corked.done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                                       PulseContext::kReplyLimit);
            if (!corked.done) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        pa_stream_disconnect(stream_);
    }
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    fragment_ = nullptr;
}

void PulseRecordStream::onReadable(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseRecordStream*>(user);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // A hole (no data) is a gap the server reports; the encoder's stream goes on without it.
        if (data && self->fragment_) {
            const auto* first = static_cast<const std::uint8_t*>(data);
            self->fragment_(std::vector<std::uint8_t>(first, first + bytes));
        }
        pa_stream_drop(stream);
    }
}

} // namespace platform
