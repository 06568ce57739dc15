#pragma once

#include "Platform/Pulse/PulseContext.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct pa_stream;

namespace platform {

// A record stream of 48 kHz float32 stereo (interleaved) from a source, read in fragments of
// 10 ms. Each fragment is handed over, copied, on the loop's thread. start and stop run with the
// loop's lock held, off the loop's thread; once stop returns no fragment is handed over.
class PulseRecordStream {
public:
    static constexpr std::uint32_t kSampleRate = 48'000;
    static constexpr std::uint32_t kChannels = 2;
    static constexpr std::uint32_t kFragmentFrames = kSampleRate / 100;

    using Fragment = std::function<void(std::vector<std::uint8_t> bytes)>;

    PulseRecordStream() = default;
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // True once the server has the stream running.
    bool start(PulseContext& context, const std::string& source, Fragment fragment);
    // Corks and disconnects; safe when not running and after the server has gone.
    void stop();
    bool running() const { return stream_ != nullptr; }

private:
    static void onReadable(pa_stream* stream, std::size_t bytes, void* user);

    PulseContext* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    Fragment fragment_;
};

} // namespace platform
