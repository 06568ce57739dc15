/*
 * Tests how HostUpdates wraps an updater controller: it has none without a key, and otherwise
 * copies the controller's can-check value over on the main queue. The fake controller reports from
 * another thread when flipped, and the virtual runtime holds queued work until runUntilIdle, so a
 * test can look at the state before and after.
 */
#include "Host/App/HostUpdates.h"
#include "Platform/Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using host::HostUpdates;

namespace {

// A framework controller whose can-check value a test flips, reporting from another thread.
class FakeController : public host::UpdaterController {
public:
    bool canCheckForUpdates() const override { return value; }
    // Reports once straight away, as part of subscribing, so the first value arrives without a
    // flip. The returned token is a placeholder; dropping it doesn't stop the reports.
    std::shared_ptr<void> observeCanCheckForUpdates(std::function<void()> handler) override {
        this->handler = std::move(handler);
        this->handler();
        return std::make_shared<int>(0);
    }
    void checkForUpdates() override { ++checks; }
    void flip(bool to) {
        value = to;
        // The join makes sure the handler has finished, so whatever it queued is there for the
        // next runUntilIdle.
        std::thread([this] { handler(); }).join();
    }
    std::atomic<bool> value{true};
    std::function<void()> handler;
    int checks = 0;
};

class HostUpdatesTest : public testing::Test {
protected:
    std::shared_ptr<HostUpdates> make(std::optional<std::string> key) {
        return HostUpdates::make(runtime->mainQueue(), [this] { ++activations; }, std::move(key),
                                 [this] { return controller; });
    }
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
    int activations = 0;
};

TEST_F(HostUpdatesTest, WithoutASigningKeyThereIsNoUpdater) {
    // An unset key and an empty one must behave the same.
    for (const auto& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto updates = make(key);
        runtime->runUntilIdle();
        EXPECT_EQ(updates->controller(), nullptr);
        EXPECT_FALSE(updates->canCheck());
    }
    // This build's information dictionary names no key.
    EXPECT_EQ(HostUpdates::make(runtime->mainQueue(), [] {})->controller(), nullptr);
}

TEST_F(HostUpdatesTest, CanCheckFollowsTheUpdaterOnTheMainQueue) {
    auto updates = make("a-key");
    ASSERT_EQ(updates->controller(), controller.get());
    EXPECT_FALSE(updates->canCheck()); // written by a main-queue task, not inline
    int changes = 0;
    updates->addObserver([&] { ++changes; });
    runtime->runUntilIdle();
    EXPECT_TRUE(updates->canCheck());
    controller->flip(true); // same value: no change
    runtime->runUntilIdle();
    controller->flip(false);
    runtime->runUntilIdle();
    EXPECT_FALSE(updates->canCheck());
    // The first report turns false into true and the last flip turns it back, which makes two; the
    // repeated true in between adds none.
    EXPECT_EQ(changes, 2);

    updates->controller()->checkForUpdates();
    EXPECT_EQ(controller->checks, 1);
    EXPECT_TRUE(updates->supportsGentleScheduledUpdateReminders());
    updates->standardUserDriverWillShowUpdate();
    // The activation is queued and not run inside the call, so the count is still 0 here.
    EXPECT_EQ(activations, 0);
    runtime->runUntilIdle();
    EXPECT_EQ(activations, 1);
}

TEST_F(HostUpdatesTest, TheStandInCanAlwaysCheckAndFindsNothing) {
    auto updates = HostUpdates::make(runtime->mainQueue(), [] {}, "a-key",
                                     [] { return std::make_shared<host::StandInUpdaterController>(); });
    runtime->runUntilIdle();
    ASSERT_NE(updates->controller(), nullptr);
    EXPECT_TRUE(updates->canCheck());
    updates->controller()->checkForUpdates();
}

} // namespace
