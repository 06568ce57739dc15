/*
 * Feeds PCM buffers to the Opus encoder and counts the packets that come out and the frames left
 * waiting. It also checks which input formats need resampling; the reported output format stays
 * 48000 Hz stereo with 960 frames a packet for each of them.
 */
#include "Host/Audio/OpusPacketEncoder.h"

#include <gtest/gtest.h>

using host::OpusPacketEncoder;
using platform::AudioFormat;
using platform::PCMBuffer;

namespace {

PCMBuffer silence(const AudioFormat& format, std::uint32_t frames) {
    PCMBuffer b = PCMBuffer::make(format, frames);
    b.setFrameLength(frames);
    return b;
}

} // namespace

TEST(OpusPacketEncoderTest, ResamplesOnlyWhatIsNotAlready48kFloatStereoPlanar) {
    struct Case {
        AudioFormat tap;
        bool resamples;
    };
    // The first row is the encoder's own format. Each later row changes one property of it, so a
    // failure points to the property that was missed.
    for (Case c : {Case{{48000, 2, AudioFormat::Sample::float32, false}, false},
                   Case{{44100, 2, AudioFormat::Sample::float32, false}, true},
                   Case{{48000, 2, AudioFormat::Sample::float32, true}, true},
                   Case{{48000, 1, AudioFormat::Sample::float32, false}, true},
                   Case{{48000, 2, AudioFormat::Sample::int16, false}, true}}) {
        auto encoder = OpusPacketEncoder::make(c.tap, 128000);
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->resamples(), c.resamples) << c.tap.sampleRate << " " << c.tap.channels;
        EXPECT_EQ(encoder->formatInfo(), (lynt::SoundFormat{48000, 2, 960}));
    }
    // A second argument of 0 yields no encoder, even for a format that needs no resampling.
    EXPECT_FALSE(OpusPacketEncoder::make({48000, 2, AudioFormat::Sample::float32, false}, 0));
}

TEST(OpusPacketEncoderTest, KeepsOnlyTheNewestHalfSecondOfABacklog) {
    auto encoder = OpusPacketEncoder::make({48000, 2, AudioFormat::Sample::float32, false}, 128000);
    // 30,000 frames in one call: the oldest 6,000 go, the 24,000 left make 25 packets.
    EXPECT_EQ(encoder->encode(silence(encoder->inputFormat(), 30000)).size(), 25u);
    EXPECT_EQ(encoder->waitingFrames(), 0u);
    // The call before left nothing waiting, so 1000 frames make one packet of 960 and leave 40 for
    // the next call.
    EXPECT_EQ(encoder->encode(silence(encoder->inputFormat(), 1000)).size(), 1u);
    EXPECT_EQ(encoder->waitingFrames(), 40u);
    // A buffer in another format than the encoder's input is not converted.
    EXPECT_TRUE(encoder->encode(silence({44100, 2, AudioFormat::Sample::float32, false}, 4410)).empty());
}
