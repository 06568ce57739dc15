#include "Platform/Mutter/PipeWireVideoStream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

constexpr int kLargestSide = 16384;

void initialisePipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The formats this consumer takes: 32-bit BGR in memory order, a fixed or any size, any rate up
// to the maximum (the producer sends when it repaints).
const spa_pod* buildFormat(spa_pod_builder& builder, int width, int height, int maxFramesPerSecond) {
    spa_pod_frame object;
    spa_pod_frame choice;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&builder, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(&builder, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(&builder, SPA_VIDEO_FORMAT_BGRA);
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
    if (width > 0 && height > 0) {
        spa_pod_builder_rectangle(&builder, std::uint32_t(width), std::uint32_t(height));
    } else {
        spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_rectangle(&builder, 1920, 1080);
        spa_pod_builder_rectangle(&builder, 1, 1);
        spa_pod_builder_rectangle(&builder, kLargestSide, kLargestSide);
        spa_pod_builder_pop(&builder, &choice);
    }
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_fraction(&builder, 0, 1);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_maxFramerate, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    const auto rate = std::uint32_t(std::max(1, maxFramesPerSecond));
    spa_pod_builder_fraction(&builder, rate, 1);
    spa_pod_builder_fraction(&builder, 1, 1);
    spa_pod_builder_fraction(&builder, rate, 1);
    spa_pod_builder_pop(&builder, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Shared memory only: without a GPU there is no DMA-BUF to import, and mutter sends memfds then.
const spa_pod* buildBuffers(spa_pod_builder& builder) {
    spa_pod_frame object;
    spa_pod_frame choice;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Flags, 0);
    spa_pod_builder_int(&builder, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    spa_pod_builder_pop(&builder, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

} // namespace

struct PipeWireVideoStream::State {
    Options options;
    FrameHandler frames;
    ErrorHandler failed;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    SourcePixelFormat format = SourcePixelFormat::bgrx;
    bool reportedFailure = false;
    // The newest frame's buffer, kept from the producer until the next one arrives.
    pw_buffer* kept = nullptr;
    // mutter records a frame only as it paints, and drops the frame of a paint that comes before
    // the buffers of a new format are in, without trying again: on a monitor where nothing moves
    // no picture would ever come. Pausing and resuming the stream once the buffers are in makes
    // it paint anew.
    spa_source* repaint = nullptr;
    bool repaintDue = false;
    std::mutex runningLock;
    std::condition_variable runningChanged;
    int runningWidth = 0, runningHeight = 0;
    // A size offered while the first format is being settled can go unanswered: it is offered
    // again (a few times at most) once the stream runs at another.
    int reoffers = 0;

    int offerFormat() {
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {buildFormat(builder, options.width, options.height, options.maxFramesPerSecond)};
        return pw_stream_update_params(stream, params, 1);
    }

    void releaseKept() {
        if (kept == nullptr) return;
        if (frames) frames(SourceImage{});
        pw_stream_queue_buffer(stream, kept);
        kept = nullptr;
    }

    void fail(const std::string& reason) {
        if (reportedFailure) return;
        reportedFailure = true;
        if (failed) failed(reason);
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<State*>(data);
        if (state == PW_STREAM_STATE_ERROR) self->fail(error != nullptr ? error : "the stream failed");
        if (state == PW_STREAM_STATE_UNCONNECTED) self->fail("the stream was disconnected");
        const bool offered = self->options.width > 0 && self->options.height > 0;
        if (state == PW_STREAM_STATE_STREAMING && offered && self->reoffers > 0 &&
            (self->width != self->options.width || self->height != self->options.height)) {
            --self->reoffers;
            self->offerFormat();
        }
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        if (param == nullptr || id != SPA_PARAM_Format) return;
        // New buffers follow a new format; the kept one goes back first.
        self->releaseKept();
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        if (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) {
            self->fail("the producer chose a pixel format other than BGRx or BGRA");
            return;
        }
        self->format = info.format == SPA_VIDEO_FORMAT_BGRA ? SourcePixelFormat::bgra : SourcePixelFormat::bgrx;
        self->width = int(info.size.width);
        self->height = int(info.size.height);
        std::uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {buildBuffers(builder)};
        pw_stream_update_params(self->stream, params, 1);
        self->repaintDue = true;
        std::lock_guard lock(self->runningLock);
        self->runningWidth = self->runningHeight = 0;
    }

    static void onAddBuffer(void* data, pw_buffer*) {
        auto* self = static_cast<State*>(data);
        if (!self->repaintDue) return;
        self->repaintDue = false;
        {
            std::lock_guard lock(self->runningLock);
            self->runningWidth = self->width;
            self->runningHeight = self->height;
        }
        self->runningChanged.notify_all();
        if (self->repaint == nullptr) return;
        // After the rest of this format's buffers, which arrive in the same dispatch.
        timespec soon{0, 1};
        pw_loop_update_timer(pw_thread_loop_get_loop(self->loop), self->repaint, &soon, nullptr, false);
    }

    static void onRepaint(void* data, std::uint64_t) {
        auto* self = static_cast<State*>(data);
        pw_stream_set_active(self->stream, false);
        pw_stream_set_active(self->stream, true);
    }

    static void onProcess(void* data) {
        auto* self = static_cast<State*>(data);
        // Only the newest picture matters: older queued ones go straight back.
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
            if (newest != nullptr) pw_stream_queue_buffer(self->stream, newest);
            newest = buffer;
        }
        if (newest == nullptr) return;
        if (!self->deliver(*newest->buffer)) {
            pw_stream_queue_buffer(self->stream, newest);
            return;
        }
        // The handler now refers to the newest frame only, so the previous buffer can go back.
        if (self->kept != nullptr) pw_stream_queue_buffer(self->stream, self->kept);
        self->kept = newest;
    }

    // False when the buffer holds no usable picture.
    bool deliver(const spa_buffer& buffer) {
        if (buffer.n_datas < 1 || buffer.datas[0].data == nullptr || buffer.datas[0].chunk == nullptr) return false;
        const spa_data& plane = buffer.datas[0];
        const spa_chunk& chunk = *plane.chunk;
        if (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) return false;
        const int w = width, h = height;
        if (w <= 0 || h <= 0 || chunk.stride < w * 4) return false;
        // What the producer claims is checked against what it mapped.
        const std::uint64_t needed = std::uint64_t(chunk.offset) + std::uint64_t(chunk.stride) * std::uint64_t(h - 1) + std::uint64_t(w) * 4;
        if (needed > plane.maxsize || chunk.size == 0) return false;
        SourceImage image;
        image.pixels = static_cast<const std::uint8_t*>(plane.data) + chunk.offset;
        image.width = w;
        image.height = h;
        image.bytesPerRow = std::size_t(chunk.stride);
        image.format = format;
        if (frames) frames(image);
        return true;
    }

    static void onCoreError(void* data, std::uint32_t id, int, int, const char* message) {
        if (id == PW_ID_CORE) static_cast<State*>(data)->fail(message != nullptr ? message : "PipeWire failed");
    }
};

std::unique_ptr<PipeWireVideoStream> PipeWireVideoStream::open(const Options& options, FrameHandler frames,
                                                               ErrorHandler failed, std::string& error) {
    if (options.nodeId == 0 || options.width < 0 || options.height < 0 || options.width > kLargestSide ||
        options.height > kLargestSide) {
        error = "no node or an impossible size";
        return nullptr;
    }
    initialisePipeWire();
    auto state = std::make_unique<State>();
    state->options = options;
    state->frames = std::move(frames);
    state->failed = std::move(failed);
    state->loop = pw_thread_loop_new("ovalis-pipewire", nullptr);
    if (state->loop == nullptr) {
        error = "no PipeWire loop";
        return nullptr;
    }
    std::unique_ptr<PipeWireVideoStream> stream(new PipeWireVideoStream(std::move(state)));
    State& s = *stream->state_;
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (s.context == nullptr || pw_thread_loop_start(s.loop) != 0) {
        error = "no PipeWire context";
        return nullptr;
    }
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (s.core == nullptr) {
        pw_thread_loop_unlock(s.loop);
        error = "cannot connect to PipeWire";
        return nullptr;
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = &State::onCoreError;
        return events;
    }();
    pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
    s.stream = pw_stream_new(s.core, "ovalis-screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s.stream == nullptr) {
        pw_thread_loop_unlock(s.loop);
        error = "no PipeWire stream";
        return nullptr;
    }
    static const pw_stream_events streamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &State::onStateChanged;
        events.param_changed = &State::onParamChanged;
        events.process = &State::onProcess;
        events.add_buffer = &State::onAddBuffer;
        return events;
    }();
    pw_stream_add_listener(s.stream, &s.streamListener, &streamEvents, &s);
    s.repaint = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), &State::onRepaint, &s);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {buildFormat(builder, options.width, options.height, options.maxFramesPerSecond)};
    const int connected = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, options.nodeId,
                                            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                            params, 1);
    pw_thread_loop_unlock(s.loop);
    if (connected < 0) {
        error = "cannot connect to PipeWire node " + std::to_string(options.nodeId);
        return nullptr;
    }
    return stream;
}

PipeWireVideoStream::PipeWireVideoStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireVideoStream::~PipeWireVideoStream() {
    State& s = *state_;
    if (s.loop != nullptr) pw_thread_loop_stop(s.loop);
    s.kept = nullptr; // destroyed with the stream
    if (s.stream != nullptr) {
        spa_hook_remove(&s.streamListener);
        pw_stream_destroy(s.stream);
    }
    if (s.core != nullptr) {
        spa_hook_remove(&s.coreListener);
        pw_core_disconnect(s.core);
    }
    if (s.repaint != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.repaint);
    if (s.context != nullptr) pw_context_destroy(s.context);
    if (s.loop != nullptr) pw_thread_loop_destroy(s.loop);
}

bool PipeWireVideoStream::resize(int width, int height) {
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return false;
    State& s = *state_;
    pw_thread_loop_lock(s.loop);
    s.options.width = width;
    s.options.height = height;
    s.reoffers = 3;
    const int result = s.offerFormat();
    pw_thread_loop_unlock(s.loop);
    return result >= 0;
}

bool PipeWireVideoStream::waitUntilRunningAt(int width, int height, std::chrono::milliseconds deadline) {
    State& s = *state_;
    std::unique_lock lock(s.runningLock);
    return s.runningChanged.wait_for(lock, deadline, [&] { return s.runningWidth == width && s.runningHeight == height; });
}

int PipeWireVideoStream::width() const { return state_->width; }
int PipeWireVideoStream::height() const { return state_->height; }

} // namespace platform
