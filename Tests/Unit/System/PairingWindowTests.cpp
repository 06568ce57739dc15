#include "Host/System/PairingWindow.h"
#include "LyntKit/Channel/PairingCode.h"
#include "Platform/Runtime/Runtime.h"

#include <gtest/gtest.h>

using host::PairingWindow;
using lynt::PairingTicket;
using namespace std::chrono_literals;

namespace {

class PairingWindowTest : public testing::Test {
protected:
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    int drawn = 0;
    // Codes count up from 100001, so the current code also tells how many have been drawn: 100003
    // is the third.
    std::shared_ptr<PairingWindow> window = std::make_shared<PairingWindow>(
        runtime->clock(), runtime->mainQueue(), [this] { return std::to_string(100000 + ++drawn); });
    int changes = 0;
    bool changedOnMain = true;

    void SetUp() override {
        window->setOnChange([this] {
            ++changes;
            // Stays false once a single notification has arrived off the main queue.
            changedOnMain = changedOnMain && runtime->mainQueue()->isCurrent();
        });
    }

    // Notifications delivered so far.
    int notified() {
        // Drains first, so notifications still queued are counted too.
        runtime->runUntilIdle();
        return changes;
    }

    // Admits three attempts and fails them all.
    void failThree() {
        // Needs a code with all three claims free. A failed ASSERT leaves only this helper, not
        // the test that called it.
        for (int i = 0; i < 3; ++i) {
            const auto ticket = window->admit();
            ASSERT_TRUE(ticket);
            window->failed(*ticket);
        }
    }
};

TEST_F(PairingWindowTest, ClosedUntilOpened) {
    EXPECT_EQ(window->currentCode(), std::nullopt);
    EXPECT_FALSE(window->isExpired());
    EXPECT_EQ(window->admit(), std::nullopt);
    EXPECT_EQ(window->open(), "100001");
    EXPECT_EQ(window->currentCode(), "100001");
    EXPECT_EQ(changes, 0); // only after the main queue has run
    EXPECT_EQ(notified(), 1);
    EXPECT_TRUE(changedOnMain);
    window->close();
    EXPECT_EQ(window->currentCode(), std::nullopt);
    EXPECT_EQ(window->admit(), std::nullopt);
    EXPECT_EQ(notified(), 2);
}

TEST_F(PairingWindowTest, ThreeClaimsPerCodeThenANewCodeAfterThreeFailures) {
    window->open();
    std::vector<PairingTicket> tickets;
    for (int i = 0; i < 3; ++i) tickets.push_back(*window->admit());
    EXPECT_EQ(tickets[0], (PairingTicket{"100001", 1}));
    EXPECT_EQ(window->admit(), std::nullopt); // three still undecided
    // Also delivers the notification from open(), so the comparisons below see only what the
    // failures cause.
    const int before = notified();

    window->failed(tickets[0]);
    window->failed(tickets[1]);
    EXPECT_EQ(notified(), before);
    EXPECT_EQ(window->admit(), std::nullopt);
    // The third failure draws the next code. Its tickets carry generation 2, which tells them from
    // those of the first code.
    window->failed(tickets[2]);
    EXPECT_EQ(notified(), before + 1);
    EXPECT_EQ(window->currentCode(), "100002");
    EXPECT_EQ(window->admit(), (PairingTicket{"100002", 2}));
}

TEST_F(PairingWindowTest, NineFailuresClosePairingUntilTheNextOpen) {
    window->open();
    failThree();
    failThree();
    EXPECT_EQ(window->currentCode(), "100003");
    failThree();
    EXPECT_EQ(window->currentCode(), std::nullopt);
    // One for open(), one for each of the two new codes and one for the closing.
    EXPECT_EQ(notified(), 4);
    EXPECT_EQ(window->admit(), std::nullopt);
    runtime->advance(10min);
    // Closed is not the same as expired: without a code there is nothing to expire, however much
    // time passes.
    EXPECT_FALSE(window->isExpired());
    EXPECT_EQ(window->admit(), std::nullopt);

    EXPECT_EQ(window->open(), "100004");
    failThree();
    failThree();
    EXPECT_EQ(window->currentCode(), "100006"); // the count started again with open()
}

TEST_F(PairingWindowTest, TheCodeLivesStrictlyLessThan120Seconds) {
    window->open();
    runtime->advance(119s);
    const auto ticket = window->admit();
    ASSERT_TRUE(ticket);
    EXPECT_FALSE(window->isExpired());
    // Reaches exactly 120 seconds, which already counts as expired, also for a ticket admitted in
    // time.
    runtime->advance(1s);
    EXPECT_TRUE(window->isExpired());
    EXPECT_FALSE(window->redeem(*ticket));
    EXPECT_EQ(window->admit(), std::nullopt);
    EXPECT_EQ(window->currentCode(), "100001"); // expired, not cleared

    // The model's check opens again: a fresh code and fresh time.
    window->open();
    // One millisecond before the limit, counted from the second open().
    runtime->advance(119s + 999ms);
    EXPECT_TRUE(window->redeem(*window->admit()));
}

TEST_F(PairingWindowTest, ARedeemedCodePairsOneDeviceOnly) {
    window->open();
    const auto first = window->admit();
    const auto second = window->admit();
    const int before = notified();
    // The code and the generation must both match: first a wrong code with the right generation,
    // then the reverse. Neither attempt uses up the real code.
    EXPECT_FALSE(window->redeem({"999999", first->generation}));
    EXPECT_FALSE(window->redeem({first->code, first->generation + 1}));
    EXPECT_EQ(notified(), before);
    EXPECT_TRUE(window->redeem(*first));
    EXPECT_EQ(notified(), before + 1);
    EXPECT_EQ(window->currentCode(), std::nullopt);
    // Was admitted while the code was valid, but the first redemption ended the code for all its
    // tickets.
    EXPECT_FALSE(window->redeem(*second));
    EXPECT_EQ(window->admit(), std::nullopt);
    // A late failure after the pairing must not draw a new code or notify.
    window->failed(*second);
    EXPECT_EQ(notified(), before + 1);
}

TEST_F(PairingWindowTest, StaleTicketsNeitherRedeemNorCount) {
    window->open();
    const auto stale = window->admit();
    window->failed(*stale);
    // Together with the stale ticket's own failure these make three, which moves the window on to
    // the second code.
    for (int i = 0; i < 2; ++i) window->failed(*window->admit());
    ASSERT_EQ(window->currentCode(), "100002");
    const int before = notified();
    // More failures than it takes to replace a code, so counting them would show as a change of
    // code.
    for (int i = 0; i < 5; ++i) window->failed(*stale);
    EXPECT_FALSE(window->redeem(*stale));
    EXPECT_EQ(notified(), before);
    EXPECT_EQ(window->currentCode(), "100002");
    EXPECT_TRUE(window->admit());
}

TEST_F(PairingWindowTest, NotificationsHoldTheWindowWeakly) {
    window->open();
    // Drops the last owner while the notification from open() is still queued. It must neither
    // keep the window alive nor reach the callback.
    window.reset();
    EXPECT_EQ(notified(), 0);
}

TEST(PairingWindowCodes, DefaultCodesAreRandomSixDigits) {
    auto runtime = platform::Runtime::makeVirtual();
    const auto window = std::make_shared<PairingWindow>(runtime->clock(), runtime->mainQueue());
    EXPECT_TRUE(lynt::PairingCode::isValid(window->open()));
}

} // namespace
