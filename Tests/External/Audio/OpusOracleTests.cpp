// Streams the simulated computer's tones through SystemAudioStreamer and decodes every packet with
// libopus, for tap formats that need no conversion, resampling or mono duplication.
#include "Host/Audio/SystemAudioStreamer.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimAudioHardware.h"
#include "Tests/Support/ToneAnalysis.h"

#include <gtest/gtest.h>
#include <opus/opus.h>


using platform::AudioFormat;
using testsupport::tonePower;

namespace {

struct Case {
    const char* name;
    AudioFormat tap;
};

class OpusOracleTest : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(OpusOracleTest, DecodedPacketsCarryTheTonesOnTheirChannels) {
    const AudioFormat tap = GetParam().tap;
    auto runtime = platform::Runtime::makeVirtual();
    platform::SimAudioHardware hardware;
    hardware.automaticIO = false;
    hardware.tapStreamFormat = tap.description();
    auto streamer = host::SystemAudioStreamer::make(*runtime, hardware);
    std::vector<lynt::AudioPacket> packets;
    streamer->onPacket = [&](lynt::AudioPacket p) { packets.push_back(std::move(p)); };
    streamer->start();
    // One second in IO calls of 10 ms of the tap's rate.
    auto frames = std::uint32_t(tap.sampleRate / 100);
    for (int i = 0; i < 100; ++i) hardware.deliver(frames);
    runtime->runUntilIdle();
    streamer->stop();
    ASSERT_GE(packets.size(), 48u);

    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> left, right;
    std::vector<float> pcm(960 * 2);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].sequence, i + 1);
        int n = opus_decode_float(decoder, packets[i].data.data(), opus_int32(packets[i].data.size()), pcm.data(), 960, 0);
        ASSERT_EQ(n, 960) << i;
        if (i < 4) continue; // encoder and filter start-up
        for (int s = 0; s < n; ++s) {
            left.push_back(pcm[std::size_t(2 * s)]);
            right.push_back(pcm[std::size_t(2 * s + 1)]);
        }
    }
    opus_decoder_destroy(decoder);

    const bool mono = tap.channels == 1;
    EXPECT_GT(tonePower(left, 1000), 100 * tonePower(left, 440));
    if (mono) {
        EXPECT_GT(tonePower(right, 1000), 100 * tonePower(right, 440));
        EXPECT_NEAR(tonePower(left, 1000), tonePower(right, 1000), 0.1 * tonePower(left, 1000));
    } else {
        EXPECT_GT(tonePower(right, 440), 100 * tonePower(right, 1000));
    }
    // The tones were played at half scale (power 0.0625): within 1 dB, so nothing was attenuated or mixed away.
    EXPECT_GT(tonePower(left, 1000), 0.8 * 0.0625);
    EXPECT_LT(tonePower(left, 1000), 1.25 * 0.0625);
}

INSTANTIATE_TEST_SUITE_P(
    TapFormats, OpusOracleTest,
    ::testing::Values(Case{"float48kPlanar", {48000, 2, AudioFormat::Sample::float32, false}},
                      Case{"int16At44k1Interleaved", {44100, 2, AudioFormat::Sample::int16, true}},
                      Case{"int32At96kPlanar", {96000, 2, AudioFormat::Sample::int32, false}},
                      Case{"monoFloat48k", {48000, 1, AudioFormat::Sample::float32, false}}),
    [](const auto& info) { return std::string(info.param.name); });
