#pragma once

#include "Platform/Media/AudioFormat.h"
#include "Platform/Media/PCMBuffer.h"

#include <memory>

struct SwrContext;

namespace platform {

// Converts PCM between formats (rate, sample type, layout, channel count) over libswresample.
// A mono source is copied unchanged to both channels of a stereo destination. The converter
// keeps a few frames of filter history between calls, so a stream comes out continuous.
class AudioResampler {
public:
    static constexpr OSStatus kConversionFailed = -50;

    // None when libswresample cannot convert between the two.
    static std::unique_ptr<AudioResampler> make(const AudioFormat& from, const AudioFormat& to);
    ~AudioResampler();

    // Converts all of input's frames, writing from the start of output; output's frame length
    // becomes the number of frames written. Frames that do not fit wait for the next call.
    OSStatus convert(const PCMBuffer& input, PCMBuffer& output);

private:
    AudioResampler() = default;

    AudioFormat from_;
    AudioFormat to_;
    SwrContext* context_ = nullptr;
};

} // namespace platform
