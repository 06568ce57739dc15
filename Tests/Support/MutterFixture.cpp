#include "Tests/Support/MutterFixture.h"

#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace testsupport {

namespace {

class NullOutput : public platform::StreamOutput {
public:
    void streamDidOutputSampleBuffer(platform::CaptureStream&, platform::SampleBufferRef,
                                     platform::StreamOutputType) override {}
};

} // namespace

void MutterFixture::SetUp() {
    gnome_ = MutterSandbox::start();
    if (!gnome_->ready()) GTEST_SKIP() << gnome_->whyNot();
    runtime_ = platform::Runtime::makeSystem();
    std::string error;
    desktop_ = platform::MutterDesktop::open(*runtime_, error);
    ASSERT_TRUE(desktop_) << error;
    mac_ = desktop_->platform();
}

void MutterFixture::TearDown() {
    stream_.reset();
    desktop_.reset();
    runtime_.reset();
    gnome_.reset();
}

void MutterFixture::startMainCapture() {
    platform::StreamConfiguration configuration;
    configuration.width = 640;
    configuration.height = 360;
    configuration.pixelFormat = 0x34323076; // NV12
    platform::ContentFilter filter;
    filter.display = mac_.displays->mainDisplay();
    output_ = std::make_shared<NullOutput>();
    stream_ = platform::screenCaptureService().makeStream(filter, configuration, {});
    stream_->addStreamOutput(output_, platform::StreamOutputType::screen, runtime_->makeQueue("test.frames"));
    std::promise<std::optional<platform::StreamError>> started;
    stream_->startCapture([&](std::optional<platform::StreamError> e) { started.set_value(e); });
    auto future = started.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    const auto failure = future.get();
    ASSERT_FALSE(failure) << failure->description();
}

} // namespace testsupport
