/*
 * Wraps a libswresample context configured once for a fixed pair of formats. Creation sets the
 * options, then any custom mix, then initialises the context; conversion passes buffer pointers
 * straight to the library and records how many frames came out. Because the context carries
 * samples from one call to the next, each continuous stream needs its own converter, with its
 * calls made in order.
 */
#include "Platform/Media/AudioResampler.h"

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace platform {

namespace {

AVSampleFormat sampleFormat(const AudioFormat& f) {
    switch (f.sample) {
    case AudioFormat::Sample::float32: return f.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    case AudioFormat::Sample::int16: return f.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case AudioFormat::Sample::int32: return f.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    }
    return AV_SAMPLE_FMT_NONE;
}

// Rounds to the nearest integer, as the library takes whole rates: 44099.6 becomes 44100.
int wholeRate(double rate) { return int(rate + 0.5); }

} // namespace

std::unique_ptr<AudioResampler> AudioResampler::make(const AudioFormat& from, const AudioFormat& to) {
    if (from.sampleRate < 1 || to.sampleRate < 1) return nullptr;
    std::unique_ptr<AudioResampler> r(new AudioResampler);
    r->from_ = from;
    r->to_ = to;
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, int(from.channels));
    av_channel_layout_default(&outLayout, int(to.channels));
    int made = swr_alloc_set_opts2(&r->context_, &outLayout, sampleFormat(to), wholeRate(to.sampleRate), &inLayout,
                                   sampleFormat(from), wholeRate(from.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // On this and later failures, the unique_ptr destroys the resampler, whose destructor frees
    // the context.
    if (made < 0 || !r->context_) return nullptr;
    if (from.channels == 1 && to.channels > 1) {
        // The default mix would lower a centred mono source by 3 dB on each side.
        std::vector<double> matrix(to.channels, 1.0);
        // Must come before swr_init, which builds the mixer from the matrix. The matrix has a row
        // per output and a column per input, so one input gives a stride of 1, and stereo output
        // uses {1.0, 1.0}.
        if (swr_set_matrix(r->context_, matrix.data(), 1) < 0) return nullptr;
    }
    if (swr_init(r->context_) < 0) return nullptr;
    return r;
}

AudioResampler::~AudioResampler() { swr_free(&context_); }

OSStatus AudioResampler::convert(const PCMBuffer& input, PCMBuffer& output) {
    // The library interprets the raw pointers by the formats given at creation, so a mismatch
    // would make it misread samples or overrun buffers.
    if (!(input.format() == from_) || !(output.format() == to_)) return kConversionFailed;
    // One pointer per buffer: a single one for interleaved audio, one per channel otherwise.
    std::vector<const std::uint8_t*> in(input.bufferCount());
    for (std::uint32_t i = 0; i < input.bufferCount(); ++i) in[i] = static_cast<const std::uint8_t*>(input.bufferData(i));
    std::vector<std::uint8_t*> out(output.bufferCount());
    for (std::uint32_t i = 0; i < output.bufferCount(); ++i) out[i] = static_cast<std::uint8_t*>(output.bufferData(i));
    // Both counts are frames per channel, not bytes or total samples. At 48 kHz to 44.1 kHz, 480
    // input frames yield about 441, though the first call gives fewer while the filter fills.
    int frames = swr_convert(context_, out.data(), int(output.frameCapacity()), in.data(), int(input.frameLength()));
    if (frames < 0) {
        // Keeps frames from an earlier conversion from being taken for this call's result.
        output.setFrameLength(0);
        return kConversionFailed;
    }
    output.setFrameLength(std::uint32_t(frames));
    return 0;
}

} // namespace platform
