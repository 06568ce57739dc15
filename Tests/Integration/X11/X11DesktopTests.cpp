// The X11 desktop's backends for one display: its display services in the platform and its
// capture framework installed as the process's for as long as the desktop is open.
#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/X11Desktop.h"
#include "Tests/Support/XDesktop.h"

#include <gtest/gtest.h>

namespace {

TEST(X11DesktopTest, ServesItsDisplaysAndIsTheProcesssCaptureWhileOpen) {
    testsupport::XDesktop::Options options;
    options.width = 1024;
    options.height = 768;
    options.windowManager = false;
    auto desktop = testsupport::XDesktop::start(options);
    if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
    auto runtime = platform::Runtime::makeVirtual();

    std::string error;
    EXPECT_FALSE(platform::X11Desktop::open(*runtime, ":999", error));
    EXPECT_NE(error.find(":999"), std::string::npos) << error;

    auto x11 = platform::X11Desktop::open(*runtime, desktop->display(), error);
    ASSERT_TRUE(x11) << error;
    platform::Desktop mac = x11->platform();
    ASSERT_TRUE(mac.displays);
    const platform::DisplayID main = mac.displays->mainDisplay();
    EXPECT_EQ(mac.displays->bounds(main), platform::Rect(0, 0, 1024, 768));

    std::optional<platform::ShareableContent> content;
    platform::screenCaptureService().getShareableContent(false, true, [&](auto c, auto) { content = std::move(c); });
    ASSERT_TRUE(runtime->runUntil([&] { return content.has_value(); }));
    ASSERT_EQ(content->displays.size(), 1u);
    EXPECT_EQ(content->displays[0].displayID, main);

    x11.reset();
    std::optional<platform::StreamError> refused;
    platform::screenCaptureService().getShareableContent(false, true, [&](auto, auto e) { refused = e; });
    ASSERT_TRUE(refused) << "none is installed once the desktop is gone";
    EXPECT_EQ(refused->code(), platform::stream_error_code::userDeclined);
}

} // namespace
