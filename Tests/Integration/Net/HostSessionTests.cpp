#include "Host/Net/HostSession.h"
#include "Host/System/Permissions.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/ScriptedDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using lynt::Message;
using platform::CGEventType;
using testing::ElementsAre;
using testsupport::ScriptedDevice;

namespace {

// The session's own handling over a real channel: input in arrival order, hello's services.
class HostSessionTest : public testsupport::HostServerFixture {
protected:
    // Built together with the fixture, so the runtime must already exist at that point; the
    // connection is made only in `SetUp`, once the server is there.
    ScriptedDevice phone{*runtime, {{"p", "Anna's iPhone", "iphone"}}};

    void SetUp() override {
        HostServerFixture::SetUp();
        ASSERT_TRUE(trustAndReconnect(phone));
        // Whatever was posted while connecting is dropped, so a test sees only the events its own
        // messages caused.
        mac.clearPostedEvents();
    }
    // Sends, then waits for a pong, so everything sent before has been handled.
    void sendAndSettle(const std::vector<Message>& messages) {
        for (const auto& message : messages) phone.send(message);
        phone.send(Message::Ping{99});
        // A failed assertion here returns from this helper only; the test that called it carries
        // on and is reported as failed.
        ASSERT_TRUE(phone.expect<Message::Pong>());
    }
    std::vector<CGEventType> postedTypes() {
        std::vector<CGEventType> types;
        // A gesture is an untyped event whose type is in its event-type field.
        for (const auto& event : mac.postedEvents())
            types.push_back(event.type != CGEventType::null ? event.type
                                                            : CGEventType(event.integerValueField(platform::cgfield::eventType)));
        return types;
    }
};

TEST_F(HostSessionTest, AClickAtAPointMovesThereThenPressesAndReleases) {
    Message::Button click;
    click.action = lynt::ButtonAction::click;
    click.at = lynt::NormalizedPoint{0.5, 0.5};
    sendAndSettle({click});
    // One click message becomes three events, and the move comes first so that the press lands on
    // the requested point.
    EXPECT_THAT(postedTypes(), ElementsAre(CGEventType::mouseMoved, CGEventType::leftMouseDown, CGEventType::leftMouseUp));
}

TEST_F(HostSessionTest, AGestureMovesToItsPointOnlyWhenItBeginsAndNoButtonIsHeld) {
    Message::Gesture begin{lynt::GestureKind::magnify, lynt::GesturePhase::began, 0.1f, lynt::NormalizedPoint{1, 1}};
    sendAndSettle({begin});
    EXPECT_THAT(postedTypes(), ElementsAre(CGEventType::mouseMoved, CGEventType::gesture));
    const auto gesture = mac.postedEvents().back();
    // Events the host posts carry its marker in the user data field, and gestures are no
    // exception.
    EXPECT_EQ(gesture.integerValueField(platform::cgfield::eventSourceUserData), host::injectedEventMarker);

    mac.clearPostedEvents();
    Message::Button down;
    down.action = lynt::ButtonAction::down;
    Message::Gesture rotate{lynt::GestureKind::rotate, lynt::GesturePhase::began, 5, lynt::NormalizedPoint{0, 0}};
    // The button is still down when the gesture begins, so its point is ignored and no move
    // appears between the press and the gesture.
    sendAndSettle({down, rotate});
    EXPECT_THAT(postedTypes(), ElementsAre(CGEventType::leftMouseDown, CGEventType::gesture));
}

TEST_F(HostSessionTest, ASecondHelloReplacesTheFirstHellosObserversAndAssertion) {
    ASSERT_TRUE(sayHello(phone));
    ASSERT_TRUE(sayHello(phone));
    sendAndSettle({});
    runtime->runUntilIdle();
    std::lock_guard lock(world().mutex);
    EXPECT_EQ(world().screenObservers.size(), 1u);
    EXPECT_EQ(world().assertions.size(), 1u);
    EXPECT_EQ(world().assertions.begin()->second, "Ovalis Host is showing this computer on Anna's iPhone");
    using UserActivity = std::pair<std::string, platform::IOPMUserActiveType>;
    const UserActivity local{"Ovalis session", platform::IOPMUserActiveType::local};
    EXPECT_EQ(world().userActivity, (std::vector<UserActivity>{local, local}));
}

TEST_F(HostSessionTest, HelloWithoutPermissionsSendsBothNoticesAndAsksOnce) {
    host::Permissions::askedForScreenRecording = false;
    world().screenCaptureAllowed = false;
    world().trusted = false;
    ASSERT_TRUE(sayHello(phone));
    const auto screen = phone.expect<Message::Notice>();
    const auto touch = phone.expect<Message::Notice>();
    ASSERT_TRUE(screen && touch);
    EXPECT_EQ(screen->notice.kind, lynt::Notice::Kind::error);
    EXPECT_EQ(screen->notice.title, "Screen Recording is off");
    EXPECT_EQ(screen->notice.message,
              "On the computer, allow Screen & System Audio Recording for Ovalis Host, then open it again.");
    EXPECT_EQ(touch->notice.kind, lynt::Notice::Kind::warning);
    EXPECT_EQ(touch->notice.title, "Touch and keys are off");
    EXPECT_EQ(touch->notice.message, "On the computer, allow Accessibility for Ovalis Host.");
    ASSERT_TRUE(sayHello(phone));
    ASSERT_TRUE(phone.expect<Message::Notice>());
    EXPECT_EQ(world().screenCaptureRequests, 1);
    EXPECT_FALSE(phone.isClosed()) << "missing permissions do not end the session";
}

TEST_F(HostSessionTest, TextCopiedOnTheMacReachesTheDeviceAfterHello) {
    mac.personCopies("before hello");
    // Gives a relay that was already running time to pick up the first copy. The first clipboard
    // message must carry "after hello", so sending the earlier text would fail the test.
    advance(1);
    ASSERT_TRUE(sayHello(phone));
    mac.personCopies("after hello");
    advance(0.6);
    const auto clip = phone.expect<Message::Clipboard>();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text, "after hello");
    EXPECT_FALSE(clip->paste);
}

} // namespace

namespace {

// Only the identity the handshake authenticated counts; hello's fields are the device's claims.
TEST_F(HostSessionTest, HelloClaimsDoNotChangeWhoTheDeviceIs) {
    auto hello = ScriptedDevice::standardHello({"someone-else", "Impostor", "ipad"});
    phone.send(Message::Hello{hello});
    ASSERT_TRUE(runUntil([&] { return server->active() != nullptr; }));
    EXPECT_EQ(server->active()->deviceID, "p");
    EXPECT_EQ(server->active()->deviceName, "Anna's iPhone");
    EXPECT_EQ(events().back(), "connected Anna's iPhone");
    std::lock_guard lock(world().mutex);
    EXPECT_EQ(world().assertions.begin()->second, "Ovalis Host is showing this computer on Anna's iPhone");
}

} // namespace
