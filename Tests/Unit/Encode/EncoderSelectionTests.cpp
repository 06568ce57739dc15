// Which encoder candidate the system's sessions give on machines with and without hardware:
// VideoEncoder over SystemCompressionSessionFactory with a probe that reports made-up render
// nodes. Software sessions are the real libx264 ones; hardware sessions are fakes, as no
// machine here has a GPU.
#include "Host/Encode/VideoEncoder.h"
#include "Platform/Media/SystemCompressionSessionFactory.h"
#include "Platform/Media/VaapiEncoderProbe.h"
#include "Tests/Support/FakeCompressionSession.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using host::EncoderCandidate;
using host::VideoEncoder;
using lynt::VideoCodec;
using platform::HardwareEncoderDevice;
using platform::VideoCodecType;

namespace {

class FakeProbe final : public platform::HardwareEncoderProbe {
public:
    std::optional<HardwareEncoderDevice> h264, hevc;
    std::optional<HardwareEncoderDevice> encoder(VideoCodecType codec) override {
        return codec == VideoCodecType::hevc ? hevc : h264;
    }
};

// Every session the factory made, with what it says encodes.
struct Made {
    VideoCodecType codec;
    platform::EncoderRequirements requirements;
    bool hardware;
};

class RecordingFactory final : public platform::CompressionSessionFactory {
public:
    explicit RecordingFactory(std::shared_ptr<platform::CompressionSessionFactory> inner) : inner_(std::move(inner)) {}
    std::vector<Made> made;

    platform::MediaStatus create(std::int32_t width, std::int32_t height, VideoCodecType codec,
                                 const platform::EncoderRequirements& requirements,
                                 std::shared_ptr<platform::CompressionSession>& session) override {
        platform::MediaStatus status = inner_->create(width, height, codec, requirements, session);
        if (status == platform::kMediaNoError && session) {
            platform::PropertyValue hardware = false;
            session->copyProperty(platform::CompressionProperty::usingHardwareAcceleratedEncoder, hardware);
            made.push_back({codec, requirements, std::get<bool>(hardware)});
        }
        return status;
    }

private:
    std::shared_ptr<platform::CompressionSessionFactory> inner_;
};

const HardwareEncoderDevice kNode{"/dev/dri/renderD128", false};

} // namespace

TEST(EncoderSelectionTest, HardwareCandidatesNeedAHardwareEncoderAndSoftwareH264ServesWithoutOne) {
    struct Case {
        const char* name;
        bool h264Node, hevcNode;
        bool refuseLowLatency; // the driver cannot do low-latency rate control
        bool preferHEVC;
        std::size_t chosen; // 1-based, in the order of VideoEncoder::candidates(true)
    };
    const Case cases[] = {
        {"no node, hevc preferred", false, false, false, true, 5},
        {"no node, h264 only", false, false, false, false, 5},
        {"h264 node", true, false, false, true, 3},
        {"h264 node without low-latency rate control", true, false, true, true, 4},
        {"h264 node, h264 only", true, false, false, false, 3},
        {"node with both", true, true, false, true, 1},
        {"node with both without low-latency rate control", true, true, true, true, 2},
        {"node with both, h264 only", true, true, false, false, 3},
    };
    const std::vector<EncoderCandidate> order = VideoEncoder::candidates(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = std::make_shared<FakeProbe>();
        if (c.h264Node) probe->h264 = kNode;
        if (c.hevcNode) probe->hevc = kNode;
        std::vector<std::shared_ptr<testsupport::FakeCompressionSession>> hardwareSessions;
        auto hardware = [&](std::int32_t, std::int32_t, VideoCodecType, const HardwareEncoderDevice& device,
                            bool lowLatency, std::shared_ptr<platform::CompressionSession>& session) {
            EXPECT_EQ(device, kNode);
            auto fake = std::make_shared<testsupport::FakeCompressionSession>();
            fake->usingHardware = true;
            if (lowLatency && c.refuseLowLatency) fake->prepareStatus = platform::compression_status::encoderNotFound;
            hardwareSessions.push_back(fake);
            session = fake;
            return platform::kMediaNoError;
        };
        auto factory = std::make_shared<RecordingFactory>(
            std::make_shared<platform::SystemCompressionSessionFactory>(probe, hardware));

        auto encoder = VideoEncoder::make(1280, 720, 60, 8'000'000, c.preferHEVC, factory);
        const EncoderCandidate& expected = order[c.chosen - 1];
        EXPECT_EQ(encoder->codec(), expected.codec);
        EXPECT_EQ(encoder->isHardware(), expected.hardware);
        ASSERT_FALSE(factory->made.empty());
        EXPECT_EQ(factory->made.back().hardware, expected.hardware);
        for (const Made& m : factory->made) {
            // A hardware wish is never served by software, and HEVC is never software.
            EXPECT_EQ(m.hardware, m.requirements.requireHardwareAcceleratedEncoder);
            if (m.codec == VideoCodecType::hevc) {
                EXPECT_TRUE(m.hardware);
            }
            if (!c.preferHEVC) {
                EXPECT_EQ(m.codec, VideoCodecType::h264);
            }
        }
        encoder->invalidate();
    }
}

TEST(EncoderSelectionTest, TheProbeAsksTheDriverRatherThanTrustingANodesName) {
    testsupport::TemporaryFolder folder;
    EXPECT_TRUE(platform::VaapiEncoderProbe::renderNodes(folder.path()).empty());
    // Files named like render nodes that no VA-API driver answers for.
    std::ofstream(folder / "renderD129") << "not a device";
    std::ofstream(folder / "renderD128") << "not a device";
    std::ofstream(folder / "card0") << "not a render node";
    EXPECT_EQ(platform::VaapiEncoderProbe::renderNodes(folder.path()),
              (std::vector<std::string>{(folder / "renderD128").string(), (folder / "renderD129").string()}));
    platform::VaapiEncoderProbe probe(folder.path());
    EXPECT_FALSE(probe.encoder(VideoCodecType::h264));
    EXPECT_FALSE(probe.encoder(VideoCodecType::hevc));
    EXPECT_FALSE(platform::VaapiEncoderProbe::probe("/dev/null", VideoCodecType::h264));
    EXPECT_FALSE(platform::VaapiEncoderProbe::probe((folder / "missing").string(), VideoCodecType::h264));
}
