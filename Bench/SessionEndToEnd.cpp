// The session's picture path at 1080p60 with the real H.264 encoder:
//  - HostOverhead: the frame pacer's own cost per picture, from the capture callback to the frame
//    handed to the channel, less the time the picture spent in the compression session, set
//    against that encode time (overhead_pct);
//  - Loopback: a whole session on the simulated computer, capture → encode → encrypted channel over
//    loopback TCP → a device that decodes with libavcodec and acknowledges each frame; median
//    and 99th-percentile latency from the capture's presentation time to the decoded picture,
//    beside the encode time alone.
#include "Host/Display/VirtualDisplayManager.h"
#include "Host/Net/FramePacer.h"
#include "Host/Net/HostServer.h"
#include "Host/System/HostIdentity.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Common/LyntNetwork.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Network/TcpConnection.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimScreenCapture.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"
#include "Tests/Support/FakeAdvertiser.h"
#include "Tests/Support/StreamDecoder.h"
#include "Tests/Support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using lynt::Message;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes its own copy, so sorting leaves the caller's values in their order. The index is rounded
// down without interpolation: for 120 values the median is at 59 (from 59.5) and the 99th
// percentile at 117 (from 117.81). An empty list gives 0.
double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(q * double(values.size() - 1))];
}

// The machine's compression sessions, with the time each picture spent inside one.
class TimedSessions final : public platform::CompressionSessionFactory {
public:
    // Held jointly by the factory, its sessions and the pending completions, so a completion that
    // comes late still has a place to write its time.
    struct Shared {
        std::mutex lock;
        std::map<std::int64_t, double> encodeMicros; // by presentation time in microseconds
    };

    // Passes each call on to the real session and changes only encodeFrame, whose completion
    // handler it wraps in order to take the time.
    class Session final : public platform::CompressionSession {
    public:
        Session(std::shared_ptr<platform::CompressionSession> inner, std::shared_ptr<Shared> shared)
            : inner_(std::move(inner)), shared_(std::move(shared)) {}
        platform::MediaStatus setProperty(platform::CompressionProperty key, platform::PropertyValue value) override {
            return inner_->setProperty(key, std::move(value));
        }
        platform::MediaStatus copyProperty(platform::CompressionProperty key, platform::PropertyValue& value) const override {
            return inner_->copyProperty(key, value);
        }
        platform::MediaStatus prepareToEncodeFrames() override { return inner_->prepareToEncodeFrames(); }
        platform::MediaStatus encodeFrame(platform::PixelBufferRef image, platform::MediaTime pts, platform::MediaTime duration,
                                          std::optional<platform::EncodeFrameOptions> options,
                                          platform::CompressionOutputHandler handler) override {
            const auto submitted = Clock::now();
            // The key is the presentation time in microseconds, the same key HostOverhead uses for
            // its own maps, which lets the two measurements be matched later.
            auto timed = [shared = shared_, submitted, key = pts.microseconds(), handler = std::move(handler)](
                             platform::MediaStatus status, std::uint32_t flags, platform::SampleBufferRef sample) {
                {
                    // The time is stored before the handler runs, so it leaves out the work done
                    // further on, and it is already in the map when the frame reaches the channel
                    // callback. The lock is released first, so the handler never runs under it.
                    std::lock_guard guard(shared->lock);
                    shared->encodeMicros[key] = micros(Clock::now() - submitted);
                }
                handler(status, flags, std::move(sample));
            };
            return inner_->encodeFrame(std::move(image), pts, duration, options, std::move(timed));
        }
        void invalidate() override { inner_->invalidate(); }

    private:
        std::shared_ptr<platform::CompressionSession> inner_;
        std::shared_ptr<Shared> shared_;
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    platform::MediaStatus create(std::int32_t width, std::int32_t height, platform::VideoCodecType codec,
                                 const platform::EncoderRequirements& requirements,
                                 std::shared_ptr<platform::CompressionSession>& session) override {
        std::shared_ptr<platform::CompressionSession> inner;
        const auto status = system_->create(width, height, codec, requirements, inner);
        // Only a session that was really created is wrapped. On failure the caller's pointer is
        // left as it was and the system's status is returned.
        if (status == platform::kMediaNoError && inner) session = std::make_shared<Session>(std::move(inner), shared);
        return status;
    }

private:
    std::shared_ptr<platform::CompressionSessionFactory> system_ = platform::systemCompressionSessionFactory();
};

void HostOverhead(benchmark::State& state) {
    auto runtime = platform::Runtime::makeSystem(4);
    auto video = runtime->makeQueue("app.ovalis.OvalisHost.video");
    auto sessions = std::make_shared<TimedSessions>();

    std::mutex lock;
    std::condition_variable sent;
    // Filled on the video queue just before a picture is submitted and looked up when its frame
    // comes out, both under the lock.
    std::map<std::int64_t, Clock::time_point> captured; // by presentation time in microseconds
    // Time from capture to the finished frame, in microseconds. A key appearing here is also the
    // signal that the benchmark loop waits for.
    std::map<std::int64_t, double> total;
    // Declared before it is assigned because the send callback captures it by reference in order
    // to post acknowledgements.
    std::shared_ptr<host::FramePacer> pacer;
    pacer = host::FramePacer::make(
        video, {[&](const Message& message) {
                    const auto* frame = message.as<Message::VideoFrame>();
                    if (!frame) return;
                    // Read before the lock is taken, so waiting for the lock does not count as the
                    // pacer's work.
                    const auto now = Clock::now();
                    {
                        std::lock_guard guard(lock);
                        // Matches only if the frame carries the submitted presentation time
                        // unchanged in microseconds; a frame with a time that was not recorded is
                        // left out.
                        const auto key = std::int64_t(frame->frame.timestampMicros);
                        if (auto at = captured.find(key); at != captured.end()) total[key] = micros(now - at->second);
                    }
                    sent.notify_all();
                    // The device acknowledges at once.
                    video->async([&pacer, number = frame->frame.number] { pacer->acknowledge(number); });
                },
                [] { return std::size_t(0); }});
    auto encoder = host::VideoEncoder::make(kWidth, kHeight, 60, 20'000'000, false, sessions);
    // Calls on the pacer after its creation all go through the video queue: install, submit,
    // acknowledge and stop. New calls should keep to this, so that they run in turn with the
    // others.
    video->async([&] { pacer->install(encoder); });

    std::vector<platform::PixelBufferRef> pictures;
    platform::SimCaptureScene scene{1920, 1080, {{200, 150, 900, 600, 40, 90, 200}}};
    // The pictures are drawn before the loop, so rendering costs nothing in the measurement. The
    // layer moves 6 pixels a picture, from x = 200 to x = 374, which gives the encoder some motion
    // to code.
    for (int i = 0; i < 30; ++i) {
        pictures.push_back(platform::PixelBuffer::make(platform::PixelFormat::nv12VideoRange, kWidth, kHeight));
        scene.layers[0].x = 200 + i * 6;
        platform::SimScreenCaptureRenderer::render(*pictures.back(), scene, std::uint64_t(i));
    }

    // One picture at a time, so that none waits in flow control: what remains is the pacer's
    // own work and its queue hops.
    std::int64_t index = 0;
    for (auto _ : state) {
        // Times start at one second and step by about 1/60 s: 1,000,000, 1,016,667, 1,033,334.
        // They keep rising while the 30 pictures repeat, so each map key stays unique.
        const std::int64_t pts = 1'000'000 + index * 16'667;
        auto picture = pictures[std::size_t(index++) % pictures.size()];
        // The picture and its time are captured by value, because after a timed-out wait this task
        // could still be pending when the loop has moved on.
        video->async([&, picture, pts] {
            {
                std::lock_guard guard(lock);
                captured[pts] = Clock::now();
            }
            pacer->submit(picture, platform::MediaTime::make(pts, 1'000'000));
        });
        std::unique_lock guard(lock);
        // Waits for this very picture. If no frame comes out within two seconds the loop goes on,
        // and the picture is simply missing from the results and from the frames counter.
        sent.wait_for(guard, std::chrono::seconds(2), [&] { return total.contains(pts); });
    }
    video->async([&] { pacer->stop(); });
    // The stop is only posted to the queue, so this pause gives it time to run before the results
    // are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::lock_guard guard(lock);
    // Taking both locks together is possible because the encode completion releases the inner lock
    // before its handler takes the outer one, so nobody takes them in the opposite order.
    std::lock_guard inner(sessions->shared->lock);
    std::vector<double> encode, overhead;
    for (const auto& [key, spent] : total) {
        auto at = sessions->shared->encodeMicros.find(key);
        if (at == sessions->shared->encodeMicros.end()) continue;
        encode.push_back(at->second);
        // A picture that took 9,000 µs in all and 8,600 µs in the encoder has 400 µs of overhead.
        // A difference below zero is counted as 0.
        overhead.push_back(std::max(0.0, spent - at->second));
    }
    const double encodeMedian = percentile(encode, 0.5);
    state.counters["encode_us_p50"] = encodeMedian;
    state.counters["overhead_us_p50"] = percentile(overhead, 0.5);
    state.counters["overhead_us_p99"] = percentile(overhead, 0.99);
    // This is the ratio of two medians, not the median of the ratios: 400 µs over 8,600 µs gives
    // about 4.7 percent. With no encode times it is 0.
    state.counters["overhead_pct"] = encodeMedian > 0 ? 100 * percentile(overhead, 0.5) / encodeMedian : 0;
    state.counters["frames"] = double(overhead.size());
}

// A device for the benchmark: reconnects, says hello, decodes and acknowledges every frame.
struct Device {
    // Guards the latencies alone, which the channel's event handler adds and the benchmark thread
    // clears and reads. The two counters are atomic because they are polled without this lock, and
    // the decoder is used only by the event handler.
    std::mutex lock;
    // In milliseconds.
    std::vector<double> latency; // capture to decoded picture
    std::atomic<int> decoded{0};
    std::atomic<int> failed{0};
    std::optional<testsupport::StreamDecoder> decoder;
};

void Loopback(benchmark::State& state) {
    auto runtime = platform::Runtime::makeSystem(4);
    platform::SimDesktop mac(*runtime);
    platform::ScopedDesktop installed(mac.platform());
    platform::SimScreenCapture capture(mac, *runtime);
    platform::installScreenCaptureService(&capture);
    mac.addDisplay({.name = "Built-in", .width = 1920, .height = 1080});
    platform::Pid app = mac.addApp({.bundleID = "com.example.editor", .name = "Editor"});
    mac.addWindow(app, {200, 150, 900, 600});

    testsupport::TemporaryFolder folder;
    platform::UserDefaults defaults(folder / "defaults.json");
    auto keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    auto identity = std::make_shared<host::HostIdentity>(defaults, keychain);
    host::HostServer::Options options;
    options.port = 0;
    options.bindAddress = "127.0.0.1";
    options.datagrams.host = "127.0.0.1";
    options.datagrams.port = 0;
    options.usbmuxSocket = (folder / "usbmuxd").string();
    options.advertiser = std::make_shared<testsupport::FakeAdvertiser>();
    options.keychain = keychain;
    std::shared_ptr<host::HostServer> server;
    std::atomic<bool> started{false};
    runtime->mainQueue()->async([&] {
        server = host::HostServer::make(*runtime, identity, options);
        server->start();
        started = true;
    });
    auto pollUntil = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (!done() && Clock::now() < end) {
            runtime->pollMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    if (!pollUntil([&] { return started && server->listeningPort() != 0; }, std::chrono::seconds(5))) {
        state.SkipWithError("the server did not listen");
        return;
    }

    const auto deviceKey = platform::X25519PrivateKey::generate();
    const lynt::DeviceIntro intro{"bench-device", "Bench iPad", "ipad"};
    const auto publicKey = deviceKey.publicKey();
    server->context().trusted->add(host::TrustedDevice{intro.deviceID, intro.deviceName, intro.deviceKind,
                                                       platform::Bytes(publicKey.begin(), publicKey.end()),
                                                       std::chrono::system_clock::now()});
    auto device = std::make_shared<Device>();
    auto channel = lynt::SecureChannel::make(
        platform::makeTcpConnection(*runtime, "127.0.0.1", server->listeningPort(),
                                    lynt::LyntNetwork::tcpParameters().socketOptions()),
        std::make_shared<lynt::DeviceHandshake>(deviceKey, intro,
                                                lynt::DeviceHandshake::Reconnect{
                                                    [](const lynt::HostIntro&, const platform::X25519PublicKey&) {
                                                        return true;
                                                    }}),
        *runtime, nullptr, "bench-device");
    std::weak_ptr<lynt::SecureChannel> weakChannel = channel;
    channel->setOnEvent([device, weakChannel, intro](const lynt::SecureChannel::Event& event) {
        auto channel = weakChannel.lock();
        if (!channel) return;
        if (std::holds_alternative<lynt::SecureChannel::Authenticated>(event)) {
            channel->send(Message::Hello{{lynt::lyntProtocolVersion, intro.deviceID, intro.deviceName, intro.deviceKind,
                                          lynt::Viewport{kWidth, kHeight, 2, 1}, {"h264"}, 60}});
            return;
        }
        const auto* received = std::get_if<lynt::SecureChannel::Received>(&event);
        if (!received) return;
        if (const auto* format = received->message.as<Message::VideoFormat>()) {
            if (!device->decoder) device->decoder.emplace(format->format.codec);
            device->decoder->format(format->format);
        } else if (const auto* frame = received->message.as<Message::VideoFrame>()) {
            if (!device->decoder || !device->decoder->decode(frame->frame)) {
                ++device->failed;
                return;
            }
            const double now = micros(Clock::now().time_since_epoch());
            {
                std::lock_guard guard(device->lock);
                device->latency.push_back((now - double(frame->frame.timestampMicros)) / 1000.0);
            }
            ++device->decoded;
            channel->send(Message::FrameAck{frame->frame.number});
        }
    });
    channel->start();

    if (!pollUntil([&] { return device->decoded.load() > 0; }, std::chrono::seconds(15))) {
        state.SkipWithError("no picture reached the device");
        channel->close();
        return;
    }
    {
        std::lock_guard guard(device->lock);
        device->latency.clear(); // the stream's start is not its steady state
    }
    for (auto _ : state) {
        const int before = device->decoded.load();
        pollUntil([] { return false; }, std::chrono::seconds(3));
        state.SetIterationTime(3.0);
        state.counters["decoded_fps"] = double(device->decoded.load() - before) / 3.0;
    }
    channel->close();
    pollUntil([&] { return server->active() == nullptr; }, std::chrono::seconds(3));
    server.reset();
    pollUntil([] { return false; }, std::chrono::seconds(1));
    platform::installScreenCaptureService(nullptr);

    std::lock_guard guard(device->lock);
    state.counters["latency_ms_p50"] = percentile(device->latency, 0.5);
    state.counters["latency_ms_p99"] = percentile(device->latency, 0.99);
    state.counters["undecodable"] = device->failed.load();
}

} // namespace

// The count of 120 uses each of the 30 pictures four times.
BENCHMARK(HostOverhead)->Iterations(120)->Unit(benchmark::kMillisecond);
// The function reports its own three-second window as the iteration time, so setup and shutdown
// stay out of the result; one iteration means one session.
BENCHMARK(Loopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
