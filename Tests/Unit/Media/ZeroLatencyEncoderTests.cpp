#include "Platform/Media/NalUnits.h"
#include "Platform/Media/ZeroLatencyEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace platform;

TEST(ZeroLatencyEncoderTest, BothSoftwareH264PresetsKeepTheHighProfileOnAtMostFourSlicedThreads) {
    for (SoftwareH264Preset preset : {SoftwareH264Preset::superfast, SoftwareH264Preset::ultrafastHigh}) {
        SCOPED_TRACE(int(preset));
        ZeroLatencyEncoder settings;
        settings.width = 640;
        settings.height = 360;
        settings.frameRate = 60;
        settings.averageBitRate = 2'000'000;
        settings.h264Preset = preset;
        AVCodecContext* c = settings.open();
        ASSERT_TRUE(c);
        int profile = -1;
        for (BytesView nal : NalUnits::splitAnnexB(BytesView(c->extradata, std::size_t(c->extradata_size))))
            if (NalUnits::type(VideoCodecType::h264, nal) == 7 && nal.size() > 1) profile = nal[1];
        EXPECT_EQ(profile, 100); // High
        EXPECT_EQ(c->thread_count, int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
        EXPECT_EQ(c->thread_type, FF_THREAD_SLICE);
        avcodec_free_context(&c);
    }
    // superfast where it holds 60 Hz with room to spare, the faster High variant above that.
    EXPECT_EQ(ZeroLatencyEncoder::presetFor(1920, 1080, 60), SoftwareH264Preset::superfast);
    EXPECT_EQ(ZeroLatencyEncoder::presetFor(2560, 1440, 60), SoftwareH264Preset::superfast);
    EXPECT_EQ(ZeroLatencyEncoder::presetFor(2732, 2048, 60), SoftwareH264Preset::ultrafastHigh);
    EXPECT_EQ(ZeroLatencyEncoder::presetFor(1920, 1080, 120), SoftwareH264Preset::ultrafastHigh);
}
