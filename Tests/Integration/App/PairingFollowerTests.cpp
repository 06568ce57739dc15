#include "Host/App/PairingFollower.h"
#include "Tests/Support/HostModelFixture.h"
#include "Tests/Support/ScriptedDevice.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using host::HostModel;
using host::PairingFollower;
using Event = PairingFollower::Event;

namespace {

class PairingFollowerTest : public testsupport::HostModelFixture {
protected:
    void TearDown() override {
        follower.reset();
        HostModelFixture::TearDown();
    }
    void follow() {
        follower = std::make_unique<PairingFollower>(model, runtime->mainQueue(),
                                                     [this](const Event& event) { events.push_back(event); });
    }

    std::unique_ptr<PairingFollower> follower;
    std::vector<Event> events;
};

TEST_F(PairingFollowerTest, FollowsEveryCodeUntilADevicePairs) {
    model->openPairing();
    follow();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Event::shown(*model->pairingCode(), *model->pairingURL()));

    // The code expires after two minutes; the next one follows.
    const auto first = *model->pairingCode();
    advance(121);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Event::Kind::code);
    EXPECT_NE(events[1].code, first);
    EXPECT_EQ(events[1].code, *model->pairingCode());

    testsupport::ScriptedDevice device(*runtime, {{"phone-1", "Anna's iPad", "ipad"}});
    device.pair(model->server()->listeningPort(), events[1].code);
    ASSERT_TRUE(device.waitAuthenticated());
    ASSERT_TRUE(runtime->runUntil([&] { return follower->finished(); }, 10s));
    runtime->runUntilIdle();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], Event::paired("Anna's iPad"));

    // Finished: a later pairing pane is none of its business.
    model->openPairing();
    model->closePairing();
    runtime->runUntilIdle();
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(PairingFollowerTest, ClosingPairingEndsIt) {
    follow(); // pairing not open
    EXPECT_EQ(events, std::vector<Event>{Event::closed()});

    events.clear();
    model->openPairing();
    follower.reset();
    follow();
    model->closePairing();
    runtime->runUntilIdle();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], Event::closed());
    EXPECT_TRUE(follower->finished());
}

TEST(PairingFollowerLines, EventsTravelAsOneLineEach) {
    const Event events[] = {
        Event::shown("123456", "lynt://pair?v=2&id=X&name=vm&code=123456&port=7790"),
        Event::paired("Anna's iPad"),
        Event::closed(),
    };
    for (const auto& event : events) {
        const auto line = PairingFollower::line(event);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        EXPECT_EQ(PairingFollower::parse(line), event) << line;
    }
    // A name cannot break the line.
    EXPECT_EQ(PairingFollower::line(Event::paired("a\nb\x1b")), "paired a b \n");
    for (const char* bad : {"", "code", "code 12345 x", "code 1234567 x", "code 12a456 x", "code 123456", "pared x",
                            "closed now"})
        EXPECT_FALSE(PairingFollower::parse(bad)) << bad;
}

} // namespace
