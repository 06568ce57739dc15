#include "Host/Net/DatagramServer.h"
#include "Host/Net/HostSession.h"
#include "Host/System/TrustedDevices.h"
#include "LyntKit/Common/LyntNetwork.h"
#include "LyntKit/Datagram/Datagram.h"
#include "Platform/Network/TcpListener.h"
#include "Platform/Sim/SimMedia.h"
#include "Tests/Support/DeviceUdpFlow.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/ScriptedDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using lynt::Message;
using lynt::VideoPath;
using testing::AllOf;
using testing::Ge;
using testing::Le;
using testsupport::DeviceUdpFlow;
using testsupport::ScriptedDevice;

namespace {

// A whole session over loopback TCP and UDP, on the simulated computer's capture and sound, with real
// encoders. Virtual time moves in steps of one tick; between steps everything that can happen
// without time passing (encoding, sending, receiving) is let happen.
class UdpPathTest : public testsupport::HostServerFixture {
protected:
    // A tick is 50 ms. Timeouts are checked in ticks, so 2 s is 40 of them, and the allowed ranges
    // leave room for this coarse step.
    static constexpr int ticksPerSecond = 20;
    static constexpr double tick = 1.0 / ticksPerSecond;

    platform::SimMedia media{mac, *runtime};
    ScriptedDevice phone{*runtime, {{"pad-1", "Anna's iPad", "ipad"}}};
    // Shared ownership keeps the session readable after the server has dropped it, which the last
    // test relies on.
    std::shared_ptr<host::HostSession> session;
    std::optional<Message::UdpOffer> offer;
    std::shared_ptr<DeviceUdpFlow::Keys> keys;
    // Earlier flows stay here and go on being polled, so sound and frames that reach an old socket
    // are still counted. flow() is the newest.
    std::vector<std::unique_ptr<DeviceUdpFlow>> flows;
    bool acking = true;
    // Ticks of virtual time so far.
    int ticks = 0;

    void SetUp() override {
        HostServerFixture::SetUp();
        mac.addDisplay({.name = "Built-in", .width = 1440, .height = 900, .scale = 2});
    }
    void TearDown() override {
        // Sockets and the session reference go before the base TearDown, so the fixture does not
        // keep the session alive past it.
        flows.clear();
        session.reset();
        HostServerFixture::TearDown();
    }

    // A small, slow picture in H.264 keeps the real encoder quick.
    void sayHello() {
        auto hello = ScriptedDevice::standardHello(phone.identity().intro);
        hello.viewport = lynt::Viewport{640, 400, 2, 1};
        hello.codecs = {"h264"};
        hello.maxFPS = 30;
        phone.send(Message::Hello{hello});
        // The condition also stores the session, trying again until the server has one for the
        // phone and treats it as the active one.
        ASSERT_TRUE(runUntil([&] { return (session = sessionOf(phone)) && server->active() == session; }));
    }

    // Reconnects, says hello and waits for the stream and the offer.
    void startSession() {
        ASSERT_TRUE(trustAndReconnect(phone));
        sayHello();
        // Waiting for the offer and a TCP frame together gives every test the same start: the
        // picture is on TCP and exactly one offer has been made.
        ASSERT_TRUE(pump([&] { return count(Message::Kind::udpOffer) == 1 && tcpFrames() > 0; }, 5));
        offer = *firstOf<Message::UdpOffer>();
        EXPECT_EQ(offer->port, server->context().datagrams->port());
        EXPECT_EQ(offer->token.size(), 8u);
        // A flow needs both halves: the token from the offer and the keys of the authenticated TCP
        // connection. All flows made by newFlow share this one object.
        keys = std::make_shared<DeviceUdpFlow::Keys>(offer->token, phone.peer()->datagramKeys);
    }

    // A new device socket that says hello; true once the host answered.
    bool newFlow() {
        flows.push_back(std::make_unique<DeviceUdpFlow>(keys, offer->port));
        // The hello is sent once and not repeated, so a false result means no answer came within a
        // second of virtual time.
        flows.back()->sendHello();
        return pump([&] { return flows.back()->helloAcks == 1; }, 1);
    }
    // Needs an earlier newFlow, because back() on an empty vector is undefined.
    DeviceUdpFlow& flow() { return *flows.back(); }

    // Proves the path on a first flow: the picture on UDP, confirmed by the device.
    void prove() {
        ASSERT_TRUE(newFlow());
        ASSERT_TRUE(pump([&] { return !flow().frames.empty(); }, 1));
        // A picture arriving on UDP is not enough; the path counts as proven only when the device
        // says so. The host answers with a path message of its own, which is what lastPath sees.
        phone.send(Message::VideoPath{VideoPath::udp});
        ASSERT_TRUE(pump([&] { return lastPath() == VideoPath::udp; }, 1));
    }

    // Steps virtual time until `done` holds, at most `limit` seconds of it.
    bool pump(const std::function<bool()>& done, double limit) {
        // Rounded, because a limit such as 1.9 - 0.05 may come out just under 37 ticks and would
        // lose one if cut off.
        const long steps = std::lround(limit * ticksPerSecond);
        // Settles and tests once before any time passes, so a limit of one tick means two tests
        // and one advance. Something already true costs no time.
        for (long waited = 0;; ++waited) {
            settle();
            if (done()) return true;
            if (waited >= steps) return false;
            runtime->advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(tick)));
            ++ticks;
        }
    }
    // The condition never holds, so the whole time passes and the result carries no news.
    void runFor(double seconds) { pump([] { return false; }, seconds); }
    // Lets the encoder's output, the sends and the device's reads happen, and acknowledges the
    // newest frame while the device is acknowledging.
    void settle() {
        // The order matters: encoded pictures must be finished before their sends can run, and the
        // sends must run before the flows are polled. Only then is the newest frame known. Before
        // sayHello there is no session, so the first wait ends at once.
        runtime->runUntil([&] { return !session || session->pacer->encoding == 0; }, 5s);
        runtime->runUntilIdle();
        for (auto& f : flows) f->poll();
        if (acking) acknowledgeNewest();
    }
    void acknowledgeNewest() {
        // One maximum is taken over both paths, since the frame numbering carries on when the
        // picture changes path. With 12 the newest on TCP and 15 on UDP, 15 is acknowledged.
        std::optional<std::uint32_t> newest;
        for (const auto& m : phone.messages())
            if (const auto* frame = m.as<Message::VideoFrame>()) newest = std::max(newest.value_or(0), frame->frame.number);
        for (const auto& f : flows)
            for (const auto& frame : f->frames) newest = std::max(newest.value_or(0), frame.number);
        // A frame is acknowledged once, not on every settle. While acking is off, acked_ keeps its
        // value, so the newest frame is acknowledged as soon as acking is on again.
        if (newest && newest != acked_) phone.send(Message::FrameAck{*newest});
        acked_ = newest;
    }

    std::size_t count(Message::Kind kind) const {
        const auto all = phone.messages();
        return std::size_t(std::count_if(all.begin(), all.end(), [kind](const Message& m) { return m.kind() == kind; }));
    }
    std::size_t tcpFrames() const { return count(Message::Kind::videoFrame); }
    std::size_t tcpSound() const { return count(Message::Kind::audioPacket); }
    std::size_t udpSound() const {
        std::size_t n = 0;
        for (const auto& f : flows) n += f->audioPackets;
        return n;
    }
    template <class Case>
    std::optional<Case> firstOf() const {
        for (const auto& m : phone.messages())
            if (const auto* c = m.as<Case>()) return *c;
        return std::nullopt;
    }
    // Holds only what the host sent, not the device's own confirmations. Empty means the host has
    // not announced a path yet, as during a first probe.
    std::optional<VideoPath> lastPath() const {
        std::optional<VideoPath> path;
        for (const auto& m : phone.messages())
            if (const auto* p = m.as<Message::VideoPath>()) path = p->path;
        return path;
    }
    // Matches only at the start of a line, so "host: frame " does not match the failure line,
    // which has "frame " further in.
    bool logged(const std::string& prefix) const {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    std::size_t loggedCount(const std::string& prefix) const {
        const auto lines = log.lines();
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

private:
    std::optional<std::uint32_t> acked_;
};

TEST_F(UdpPathTest, ThePictureMovesToUdpAndSoundFollowsOnceTheDeviceConfirms) {
    startSession();
    phone.send(Message::AudioEnable{true});
    ASSERT_TRUE(pump([&] { return tcpSound() > 0; }, 1));

    ASSERT_TRUE(newFlow());
    EXPECT_TRUE(logged("host: UDP flow from the device, probe 1"));
    ASSERT_TRUE(pump([&] { return !flow().frames.empty(); }, 1));
    EXPECT_TRUE(flow().frames.front().isKeyframe) << "a probe starts with a keyframe";

    // Probing: the picture is on UDP, the sound still on TCP until the device confirms.
    const auto framesOnTCP = tcpFrames(), soundOnTCP = tcpSound(), framesOnUDP = flow().frames.size();
    // Ten ticks, well inside the two seconds a probe may go unanswered, so no fallback can disturb
    // the counts.
    runFor(0.5);
    EXPECT_EQ(tcpFrames(), framesOnTCP);
    EXPECT_GT(flow().frames.size(), framesOnUDP);
    EXPECT_GT(tcpSound(), soundOnTCP);
    EXPECT_EQ(udpSound(), 0u);
    EXPECT_FALSE(lastPath());

    phone.send(Message::VideoPath{VideoPath::udp});
    ASSERT_TRUE(pump([&] { return lastPath() == VideoPath::udp; }, 1));
    EXPECT_TRUE(logged("host: UDP path proven, picture and sound on UDP"));
    ASSERT_TRUE(pump([&] { return udpSound() > 0; }, 1));
    // Taken only after sound has been seen on UDP, so packets sent over TCP before the switch do
    // not count against it.
    const auto soundAfterProof = tcpSound();
    runFor(0.5);
    EXPECT_EQ(tcpSound(), soundAfterProof) << "sound left the channel";
    // Compared with the count from the start of the probe, so no picture went over TCP during the
    // switch either.
    EXPECT_EQ(tcpFrames(), framesOnTCP);

    // A repeated confirmation changes nothing, the device's tcp is ignored, and a rebuild
    // does not offer again.
    phone.send(Message::VideoPath{VideoPath::udp});
    phone.send(Message::VideoPath{VideoPath::tcp});
    phone.send(Message::Resize{lynt::Viewport{800, 400, 2, 1}});
    // The second welcome shows that the stream has been rebuilt, the moment at which another offer
    // could be made.
    ASSERT_TRUE(pump([&] { return count(Message::Kind::welcome) == 2; }, 3));
    runFor(0.5);
    EXPECT_EQ(count(Message::Kind::videoPath), 1u);
    EXPECT_EQ(count(Message::Kind::udpOffer), 1u);
    EXPECT_EQ(loggedCount("host: UDP path proven"), 1u);
}

TEST_F(UdpPathTest, WhenAcknowledgementsStopOneKeyframeNudgesThenPictureAndSoundFallBack) {
    startSession();
    phone.send(Message::AudioEnable{true});
    prove();
    ASSERT_TRUE(pump([&] { return udpSound() > 0; }, 1));

    acking = false;
    // The clock for both deadlines starts here, because the settle before this point was the last
    // that could acknowledge a frame.
    const int stopped = ticks;
    const auto framesBefore = flow().frames.size();
    int nudgedAt = -1;
    ASSERT_TRUE(pump(
        [&] {
            // Keeps the first tick at which the nudge shows in the log. pump tests this after
            // every tick, so the moment is known to within one tick.
            if (nudgedAt < 0 && logged("host: frame ")) nudgedAt = ticks;
            return lastPath() == VideoPath::tcp;
        },
        3));
    const int fellBackAt = ticks;

    // Checked every 0.25 s and with every captured picture: just after 1 s and 2 s.
    EXPECT_THAT(nudgedAt - stopped, AllOf(Ge(ticksPerSecond), Le(ticksPerSecond + 2)));
    // At 20 ticks a second, this allows 40 to 42 ticks for the fallback, and the line above 20 to
    // 22 for the nudge.
    EXPECT_THAT(fellBackAt - stopped, AllOf(Ge(2 * ticksPerSecond), Le(2 * ticksPerSecond + 2)));
    EXPECT_EQ(loggedCount("host: frame "), 1u);
    EXPECT_TRUE(logged("host: UDP failed (acks stopped): frame "));
    std::size_t keyframes = 0;
    // Only frames received after acknowledgements stopped are looked at, and each true adds one.
    for (std::size_t i = framesBefore; i < flow().frames.size(); ++i) keyframes += flow().frames[i].isKeyframe;
    EXPECT_EQ(keyframes, 1u) << "one nudge keyframe over UDP";

    // Back on TCP: a keyframe first, sound with it, nothing more over UDP.
    const auto messages = phone.messages();
    // The wait above has already seen the host's return to TCP, so this search finds it.
    const auto back = std::find_if(messages.begin(), messages.end(), [](const Message& m) {
        const auto* p = m.as<Message::VideoPath>();
        return p && p->path == VideoPath::tcp;
    });
    acking = true;
    // Baselines for UDP after the fallback: both must still be the same once TCP has carried sound
    // and more time has passed.
    const auto udpFrames = flow().frames.size(), udpPackets = udpSound(), soundBefore = tcpSound();
    ASSERT_TRUE(pump([&] { return tcpSound() > soundBefore; }, 1));
    const auto after = phone.messages();
    // An iterator into the earlier snapshot cannot be used on the later one, so its offset is
    // carried over. This works because messages are only added at the end.
    const auto firstFrame = std::find_if(after.begin() + (back - messages.begin()), after.end(),
                                         [](const Message& m) { return m.as<Message::VideoFrame>() != nullptr; });
    ASSERT_NE(firstFrame, after.end());
    EXPECT_TRUE(firstFrame->as<Message::VideoFrame>()->frame.isKeyframe);
    runFor(0.3);
    EXPECT_EQ(flow().frames.size(), udpFrames);
    EXPECT_EQ(udpSound(), udpPackets);
}

TEST_F(UdpPathTest, AProbeUnansweredTwoSecondsAfterItsFirstUdpFrameFallsBack) {
    startSession();
    ASSERT_TRUE(newFlow());
    ASSERT_TRUE(pump([&] { return !flow().frames.empty(); }, 1));
    // Acknowledgements still go out for the UDP frames here. Only the path message is missing,
    // which shows that acknowledging does not confirm a probe.
    const int firstFrame = ticks;
    ASSERT_TRUE(pump([&] { return lastPath() == VideoPath::tcp; }, 3));
    // Two seconds are 40 ticks. From 39 to 42 is accepted, because the first frame is noticed only
    // at a tick.
    EXPECT_THAT(ticks - firstFrame, AllOf(Ge(2 * ticksPerSecond - 1), Le(2 * ticksPerSecond + 2)));
    EXPECT_TRUE(logged("host: UDP failed (probe got no answer): frame "));

    // The late confirmation is ignored; a new flow probes again.
    phone.send(Message::VideoPath{VideoPath::udp});
    runFor(0.3);
    EXPECT_EQ(count(Message::Kind::videoPath), 1u);
    ASSERT_TRUE(newFlow());
    EXPECT_TRUE(logged("host: UDP flow from the device, probe 2"));
    // flow() now means the second socket, so this waits for the new probe's picture and not for
    // frames left from the first.
    ASSERT_TRUE(pump([&] { return !flow().frames.empty(); }, 1));

    // Answered 1.9 s after its first UDP frame: in time.
    runFor(1.9 - tick);
    EXPECT_EQ(count(Message::Kind::videoPath), 1u);
    phone.send(Message::VideoPath{VideoPath::udp});
    // The wait before was 37 ticks and this one adds at most one, so the answer comes by tick 38,
    // ahead of the limit at 40.
    ASSERT_TRUE(pump([&] { return lastPath() == VideoPath::udp; }, tick));
    EXPECT_TRUE(logged("host: UDP path proven"));
}

TEST_F(UdpPathTest, AFourthFlowBringsThePictureBackAtOnce) {
    startSession();
    // None of these flows is confirmed, and each new one starts another probe. Replacing an
    // unconfirmed flow does not bring the picture back to TCP yet.
    for (int probe = 1; probe <= 3; ++probe) {
        ASSERT_TRUE(newFlow());
        EXPECT_TRUE(logged("host: UDP flow from the device, probe " + std::to_string(probe)));
    }
    EXPECT_FALSE(lastPath());

    // The hello is still answered, so newFlow succeeds although no fourth probe starts.
    ASSERT_TRUE(newFlow());
    ASSERT_TRUE(runUntil([&] { return lastPath() == VideoPath::tcp; }));
    EXPECT_TRUE(logged("host: UDP failed (probe got no answer)"));
    EXPECT_FALSE(logged("host: UDP flow from the device, probe 4"));

    // For good: a fifth flow changes nothing.
    ASSERT_TRUE(newFlow());
    runFor(0.3);
    EXPECT_EQ(count(Message::Kind::videoPath), 1u);
    // The hello was answered here too, but no picture follows it: after the failed probes a new
    // socket does not start another attempt.
    EXPECT_TRUE(flow().frames.empty());
}

TEST_F(UdpPathTest, AUsbSessionNeverOffersUdp) {
    // A tunnel stands in for the usbmux daemon's: a loopback connection handed over as USB.
    auto tunnel = platform::TcpListener::make(*runtime, 0, lynt::LyntNetwork::tcpParameters().socketOptions(), "127.0.0.1");
    auto usbQueue = runtime->makeQueue("usb");
    // The listener runs on the main queue, where the server accepts.
    tunnel->setNewConnectionHandler([this, usbQueue](std::shared_ptr<platform::Connection> connection) {
        server->accept(std::move(connection), usbQueue, host::HostSession::Route::usb(5));
    });
    // The handler is set before the start, so no connection can arrive without one. Port 0 lets
    // the system choose, which is why the real port is waited for next.
    tunnel->start(runtime->mainQueue());
    ASSERT_TRUE(runUntil([&] { return tunnel->port() != 0; }));

    const auto& intro = phone.identity().intro;
    const auto key = phone.publicKey();
    // The phone is entered as trusted by hand, with its real public key, so that it can
    // authenticate through the tunnel without pairing first. startSession does not fit here, since
    // it waits for an offer.
    server->context().trusted->add(host::TrustedDevice{intro.deviceID, intro.deviceName, intro.deviceKind,
                                                       platform::Bytes(key.begin(), key.end()),
                                                       std::chrono::system_clock::now()});
    phone.reconnect(tunnel->port());
    ASSERT_TRUE(phone.waitAuthenticated());
    sayHello();
    ASSERT_TRUE(session->route.isUSB());
    ASSERT_TRUE(pump([&] { return tcpFrames() > 0; }, 5));
    phone.send(Message::Resize{lynt::Viewport{800, 400, 2, 1}});
    // The rebuild gives the host a second occasion to offer UDP, so the zero below covers both the
    // first stream and the new one.
    ASSERT_TRUE(pump([&] { return count(Message::Kind::welcome) == 2; }, 3));
    EXPECT_EQ(count(Message::Kind::udpOffer), 0u);
    // No token is set on the session either, so there is nothing a UDP hello could name to reach
    // it.
    EXPECT_FALSE(session->datagramToken);
    tunnel->cancel();
}

TEST_F(UdpPathTest, AFlowThatAttachesAfterTheEndIsCancelledAndChangesNothing) {
    startSession();
    // A link bound through the endpoint for another registration, handed to the ended session.
    const auto token = lynt::Datagram::newToken();
    // The link is made with the phone's real keys but a token of its own, so the hello lands in
    // the callback below and not in the session.
    const auto datagramKeys = phone.peer()->datagramKeys;
    std::shared_ptr<host::DatagramLink> late;
    server->context().datagrams->registerToken({token, datagramKeys, [&](auto link) { late = std::move(link); }});
    // Kept out of flows, so settle does not poll it.
    DeviceUdpFlow other(token, datagramKeys, offer->port);
    other.sendHello();
    ASSERT_TRUE(runUntil([&] { return late != nullptr; }));

    phone.bye("done");
    // The server has let go of the session, but the fixture's reference keeps the object, so its
    // state can still be read below.
    ASSERT_TRUE(runUntil([&] { return server->sessions().empty(); }));
    runtime->runUntilIdle();
    const auto sent = phone.messages().size();
    // Attached on the session's video queue. Both pointers are captured by copy, so the session
    // and the link last until the task has run.
    session->videoQueue->async([s = session, late] { s->udpAttached(late); });
    runtime->runUntilIdle();
    EXPECT_EQ(late->connection()->state(), platform::UdpFlow::State::cancelled);
    // The ended session must look as if the link had never come: no probe counted, no UDP link in
    // the pacer, no timer running and nothing more sent to the phone.
    EXPECT_EQ(session->probeCount, 0);
    EXPECT_FALSE(session->pacer->udp);
    EXPECT_FALSE(session->pathTimer.isActive());
    EXPECT_FALSE(logged("host: UDP flow from the device"));
    EXPECT_EQ(phone.messages().size(), sent);
}

} // namespace
