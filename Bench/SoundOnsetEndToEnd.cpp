// Onset latency of the desktop's sound on a real sound server (started privately): from the
// write of a tone burst into a low-latency playback stream (10 ms of buffer) to the first Opus
// packet that carries it, handed out by the host's streamer over the libpulse backend. The
// manual time is that latency; p50_ms and p95_ms are its percentiles over the onsets.
#include "Host/Audio/SystemAudioStreamer.h"
#include "Platform/Pulse/PulseAudioHardware.h"
#include "Platform/Pulse/PulseContext.h"
#include "Platform/Pulse/PulseMainLoop.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/SoundServerSandbox.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <pulse/stream.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::SoundServerSandbox;

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(q * double(values.size() - 1))];
}

// A playback stream that writes silence as the server asks for it, and a burst of 1 kHz at half
// scale once armed, noting when the burst's first sample was handed to the server.
class BurstPlayer {
public:
    explicit BurstPlayer(const std::string& server) : context_(loop_, server, "") {}
    ~BurstPlayer() {
        platform::PulseMainLoop::Lock lock(loop_);
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        context_.close();
    }

    bool start() {
        platform::PulseMainLoop::Lock lock(loop_);
        if (!context_.ensureReady()) return false;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        stream_ = pa_stream_new(context_.get(), "burst", &spec, nullptr);
        pa_stream_set_write_callback(stream_, &BurstPlayer::onWritable, this);
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* user) { static_cast<BurstPlayer*>(user)->loop_.signal(); }, this);
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = 480 * 8; // 10 ms
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = 240 * 8;
        attr.fragsize = std::uint32_t(-1);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) return false;
        return loop_.waitUntil([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }, 5s);
    }

    void arm() {
        std::lock_guard guard(lock_);
        burstFrames_ = 48 * 40; // 40 ms
        phase_ = 0;
        wrote_.reset();
    }
    std::optional<Clock::time_point> wrote() {
        std::lock_guard guard(lock_);
        return wrote_;
    }

private:
    static void onWritable(pa_stream* stream, std::size_t bytes, void* user) {
        auto* self = static_cast<BurstPlayer*>(user);
        std::vector<float> samples(bytes / sizeof(float));
        {
            std::lock_guard guard(self->lock_);
            if (self->burstFrames_ > 0 && !self->wrote_) self->wrote_ = Clock::now();
            for (std::size_t i = 0; i + 1 < samples.size() && self->burstFrames_ > 0; i += 2, --self->burstFrames_) {
                float v = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(self->phase_++) / 48000));
                samples[i] = samples[i + 1] = v;
            }
        }
        pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    platform::PulseMainLoop loop_;
    platform::PulseContext context_;
    pa_stream* stream_ = nullptr;
    std::mutex lock_;
    int burstFrames_ = 0;
    std::uint64_t phase_ = 0;
    std::optional<Clock::time_point> wrote_;
};

void onset(benchmark::State& state, SoundServerSandbox::Kind kind) {
    SoundServerSandbox sound(kind);
    if (!sound.available()) {
        state.SkipWithError(sound.why().c_str());
        return;
    }
    BurstPlayer player(sound.server());
    if (!player.start()) {
        state.SkipWithError("the playback stream did not start");
        return;
    }
    auto runtime = platform::Runtime::makeSystem(2);
    platform::PulseAudioHardware hardware(sound.server());
    auto streamer = host::SystemAudioStreamer::make(*runtime, hardware);
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    std::mutex lock;
    std::optional<Clock::time_point> heard;
    streamer->onPacket = [&](lynt::AudioPacket packet) {
        std::vector<float> pcm(960 * 2);
        int n = opus_decode_float(decoder, packet.data.data(), opus_int32(packet.data.size()), pcm.data(), 960, 0);
        float peak = 0;
        for (int i = 0; i < 2 * n; ++i) peak = std::max(peak, std::abs(pcm[std::size_t(i)]));
        std::lock_guard guard(lock);
        if (peak > 0.05f && !heard) heard = Clock::now();
    };
    streamer->start();
    std::this_thread::sleep_for(2500ms); // past the tap's first reads

    std::vector<double> latencies;
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            heard.reset();
        }
        player.arm();
        const auto until = Clock::now() + 3s;
        std::optional<Clock::time_point> at;
        while (Clock::now() < until) {
            {
                std::lock_guard guard(lock);
                at = heard;
            }
            if (at) break;
            std::this_thread::sleep_for(1ms);
        }
        auto wrote = player.wrote();
        if (!at || !wrote) {
            state.SkipWithError("a burst never reached the device");
            break;
        }
        const double seconds = std::chrono::duration<double>(*at - *wrote).count();
        latencies.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
        std::this_thread::sleep_for(150ms); // the burst and the decoder's tail die away
    }
    streamer->stop();
    opus_decoder_destroy(decoder);
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
}

} // namespace

BENCHMARK_CAPTURE(onset, PulseAudio, SoundServerSandbox::Kind::pulseAudio)
    ->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(onset, PipeWire, SoundServerSandbox::Kind::pipeWire)
    ->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
