#include "Platform/Mutter/MutterSession.h"
#include "Platform/Mutter/PipeWireVideoStream.h"
#include "Tests/Support/MutterSandbox.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::MutterSandbox;

namespace {

// Frames as the PipeWire thread hands them over: their sizes and a checksum of each.
struct FrameLog {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::uint64_t> sums;
    int width = 0;
    int height = 0;

    PipeWireVideoStream::FrameHandler handler() {
        return [this](const SourceImage& image) {
            std::uint64_t sum = 0;
            for (int y = 0; y < image.height; y += 7) {
                const auto* row = image.pixels + std::size_t(y) * image.bytesPerRow;
                for (int x = 0; x < image.width * 4; x += 13) sum = sum * 31 + row[x];
            }
            std::lock_guard guard(lock);
            width = image.width;
            height = image.height;
            sums.push_back(sum);
            arrived.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::seconds limit = 20s) {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, limit, [&] { return sums.size() >= count; });
    }
};

std::set<std::string> connectors(DBusConnection& bus) {
    auto state = bus.call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState");
    std::set<std::string> names;
    for (const auto& monitor : state[1].children()) names.insert(monitor[0][0].asString());
    return names;
}

TEST(MutterSession, AMonitorStreamDeliversFramesThatChangeWithTheContent) {
    auto gnome = MutterSandbox::start();
    if (!gnome->ready()) GTEST_SKIP() << gnome->whyNot();
    auto content = gnome->launch({"weston-simple-damage"}, "damage.log");
    ASSERT_TRUE(content);
    std::string error;
    auto session = MutterSession::start(gnome->bus(), {"Meta-0", 1}, error);
    ASSERT_TRUE(session) << error;
    FrameLog frames;
    auto stream = PipeWireVideoStream::open({session->nodeId(), 0, 0, 60}, frames.handler(), nullptr, error);
    ASSERT_TRUE(stream) << error;
    ASSERT_TRUE(frames.waitFor(10));
    EXPECT_EQ(frames.width, 1920);
    EXPECT_EQ(frames.height, 1080);
    std::lock_guard guard(frames.lock);
    EXPECT_GT(std::set<std::uint64_t>(frames.sums.begin(), frames.sums.end()).size(), 2u);
}

TEST(MutterSession, AVirtualMonitorHasTheOfferedSizeAndGoesWithItsSession) {
    auto gnome = MutterSandbox::start();
    if (!gnome->ready()) GTEST_SKIP() << gnome->whyNot();
    const auto before = connectors(*gnome->bus());
    std::string error;
    auto session = MutterSession::start(gnome->bus(), {"", 1}, error);
    ASSERT_TRUE(session) << error;
    FrameLog frames;
    auto stream = PipeWireVideoStream::open({session->nodeId(), 1194, 834, 60}, frames.handler(), nullptr, error);
    ASSERT_TRUE(stream) << error;
    ASSERT_TRUE(frames.waitFor(1));
    EXPECT_EQ(frames.width, 1194);
    EXPECT_EQ(frames.height, 834);
    EXPECT_EQ(connectors(*gnome->bus()).size(), before.size() + 1);
    stream.reset();
    session.reset();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (connectors(*gnome->bus()).size() != before.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(connectors(*gnome->bus()), before);
}

} // namespace

