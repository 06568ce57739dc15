// Encodes a moving test pattern through VideoEncoder with whatever encoder the machine gives
// (VA-API where a render node offers it, else software H.264) and checks the stream with
// ffprobe and libavcodec's decoder.
#include "Host/Encode/VideoEncoder.h"
#include "Platform/Sim/SimScreenCaptureRenderer.h"
#include "Tests/Support/ProgramOutput.h"
#include "Tests/Support/StreamDecoder.h"
#include "Tests/Support/TemporaryFolder.h"

#include "Tests/Support/X265LeakSuppression.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

using host::VideoEncoder;
using lynt::VideoCodec;
using testsupport::StreamDecoder;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Two seconds at 30 pictures per second, with the forced keyframe halfway, at picture 30.
constexpr int kPictures = 60;
constexpr int kFps = 30;

// Filled by the encoder's callbacks while the test thread waits on `arrived`; `lock` guards both
// lists in the meantime.
struct Recorded {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<lynt::VideoFormat> formats;
    std::vector<std::pair<lynt::VideoFrame, std::size_t>> frames; // with the formats seen before it
};

class VideoEncoderOracleTest : public ::testing::TestWithParam<bool> {}; // preferHEVC

} // namespace

TEST_P(VideoEncoderOracleTest, StreamDecodesWithForcedKeyframesNoBFramesAndFaithfulPictures) {
    const bool preferHEVC = GetParam();
    auto encoder = VideoEncoder::make(kWidth, kHeight, kFps, 1'500'000, preferHEVC);
    const VideoCodec codec = encoder->codec();
    // HEVC only from hardware, and only when preferred.
    if (codec == VideoCodec::hevc) {
        EXPECT_TRUE(preferHEVC);
        EXPECT_TRUE(encoder->isHardware());
    }

    Recorded recorded;
    encoder->onFormat = [&](const lynt::VideoFormat& f) {
        std::lock_guard guard(recorded.lock);
        recorded.formats.push_back(f);
    };
    encoder->onFrame = [&](lynt::VideoFrame f) {
        std::lock_guard guard(recorded.lock);
        recorded.frames.emplace_back(std::move(f), recorded.formats.size());
        recorded.arrived.notify_all();
    };
    encoder->onDrop = [] { ADD_FAILURE() << "dropped"; };

    platform::SimCaptureScene scene{1280, 720, {{100, 80, 500, 400, 30, 90, 200}, {700, 200, 400, 300, 220, 60, 40}}};
    std::vector<StreamDecoder::Picture> pictures;
    for (int i = 0; i < kPictures; ++i) {
        platform::PixelBufferRef p = platform::PixelBuffer::make(platform::PixelFormat::nv12VideoRange, kWidth, kHeight);
        scene.layers[0].x = 100 + i * 4;
        platform::SimScreenCaptureRenderer::render(*p, scene, std::uint64_t(i));
        pictures.push_back(StreamDecoder::planesOf(*p));
        if (i == 30) encoder->forceKeyframe = true;
        ASSERT_TRUE(encoder->encode(p, platform::MediaTime::make(i * 1000, kFps * 1000)));
    }
    {
        std::unique_lock guard(recorded.lock);
        ASSERT_TRUE(recorded.arrived.wait_for(guard, std::chrono::seconds(60),
                                              [&] { return recorded.frames.size() == kPictures; }));
    }
    encoder->invalidate();

    // The stream as a device would rebuild it: parameter sets before every keyframe.
    lynt::Bytes stream;
    std::vector<lynt::Bytes> packets;
    for (int i = 0; i < kPictures; ++i) {
        const auto& [frame, formatsBefore] = recorded.frames[std::size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(frame.isKeyframe, i == 0 || i == 30);
        EXPECT_EQ(frame.timestampMicros, std::uint64_t(i) * 1'000'000 / kFps);
        ASSERT_GE(frame.data.size(), 5u);
        // Length-prefixed throughout (appendAnnexB checks every length); a start code would read as 1.
        EXPECT_FALSE(frame.data[0] == 0 && frame.data[1] == 0 && frame.data[2] == 0 && frame.data[3] == 1);
        lynt::Bytes packet;
        if (frame.isKeyframe) {
            ASSERT_GT(formatsBefore, 0u);
            const lynt::VideoFormat& format = recorded.formats[formatsBefore - 1];
            EXPECT_EQ(format.codec, codec);
            EXPECT_EQ(format.width, kWidth);
            EXPECT_EQ(format.height, kHeight);
            EXPECT_EQ(format.parameterSets.size(), codec == VideoCodec::hevc ? 3u : 2u);
            for (const auto& set : format.parameterSets) {
                packet.insert(packet.end(), {0, 0, 0, 1});
                packet.insert(packet.end(), set.begin(), set.end());
            }
        }
        ASSERT_TRUE(StreamDecoder::appendAnnexB(packet, frame.data));
        stream.insert(stream.end(), packet.begin(), packet.end());
        packets.push_back(std::move(packet));
    }
    EXPECT_EQ(recorded.formats.size(), 2u);

    testsupport::TemporaryFolder folder;
    auto file = folder / (codec == VideoCodec::hevc ? "stream.hevc" : "stream.h264");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));

    auto probe = testsupport::runProgram({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                          "-show_entries", "stream=codec_name,width,height,profile,nb_read_frames,has_b_frames",
                                          "-show_entries", "frame=key_frame,pict_type", "-of", "json", file.string()});
    ASSERT_EQ(probe.exitCode, 0);
    auto json = nlohmann::json::parse(probe.output);
    const auto& s = json.at("streams").at(0);
    EXPECT_EQ(s.at("codec_name"), codec == VideoCodec::hevc ? "hevc" : "h264");
    EXPECT_EQ(s.at("profile"), codec == VideoCodec::hevc ? "Main" : "High");
    EXPECT_EQ(s.at("width"), kWidth);
    EXPECT_EQ(s.at("height"), kHeight);
    EXPECT_EQ(s.at("has_b_frames"), 0);
    EXPECT_EQ(s.at("nb_read_frames"), std::to_string(kPictures));
    const auto& frames = json.at("frames");
    ASSERT_EQ(frames.size(), std::size_t(kPictures));
    for (int i = 0; i < kPictures; ++i) {
        EXPECT_EQ(frames[std::size_t(i)].at("key_frame"), (i == 0 || i == 30) ? 1 : 0) << i;
        EXPECT_NE(frames[std::size_t(i)].at("pict_type"), "B") << i;
    }

    // libavcodec's decoder, one packet per frame, without delay.
    const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    ASSERT_TRUE(decoder);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ASSERT_EQ(avcodec_open2(context, decoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    int decoded = 0;
    auto receive = [&] {
        while (avcodec_receive_frame(context, picture) == 0) {
            SCOPED_TRACE(decoded);
            EXPECT_EQ(picture->width, kWidth);
            EXPECT_EQ(picture->height, kHeight);
            EXPECT_EQ(picture->format, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(picture->key_frame != 0, decoded == 0 || decoded == 30);
            EXPECT_NE(picture->pict_type, AV_PICTURE_TYPE_B);
            if (decoded < kPictures) {
                EXPECT_GE(StreamDecoder::psnr(pictures[std::size_t(decoded)], StreamDecoder::pictureOf(*picture)), 30.0);
            }
            ++decoded;
            av_frame_unref(picture);
        }
    };
    for (auto& bytes : packets) {
        packet->data = bytes.data();
        packet->size = int(bytes.size());
        ASSERT_EQ(avcodec_send_packet(context, packet), 0);
        receive();
    }
    avcodec_send_packet(context, nullptr);
    receive();
    EXPECT_EQ(decoded, kPictures);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

INSTANTIATE_TEST_SUITE_P(Preferences, VideoEncoderOracleTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "hevcPreferred" : "h264Only"); });
