#include "Tests/Support/ScriptedDevice.h"

#include "LyntKit/Common/LyntNetwork.h"
#include "Platform/Network/TcpConnection.h"

#include <gtest/gtest.h>

namespace testsupport {

using lynt::Message;

ScriptedDevice::ScriptedDevice(platform::Runtime& runtime, Identity identity, std::chrono::milliseconds stepLimit)
    : runtime_(runtime), identity_(std::move(identity)), stepLimit_(stepLimit) {}

ScriptedDevice::~ScriptedDevice() {
    if (channel_) channel_->close();
}

void ScriptedDevice::pair(std::uint16_t port, const std::string& code, const std::string& host) {
    open(port, host,
         std::make_shared<lynt::DeviceHandshake>(identity_.staticKey, identity_.intro, lynt::DeviceHandshake::Pair{code}));
}

void ScriptedDevice::reconnect(std::uint16_t port, const std::string& host,
                               std::function<bool(const lynt::HostIntro&, const platform::X25519PublicKey&)> verify) {
    // An empty function would leave the handshake nothing to call, so one that accepts any host
    // key takes its place.
    if (!verify) verify = [](const lynt::HostIntro&, const platform::X25519PublicKey&) { return true; };
    open(port, host,
         std::make_shared<lynt::DeviceHandshake>(identity_.staticKey, identity_.intro,
                                                 lynt::DeviceHandshake::Reconnect{std::move(verify)}));
}

void ScriptedDevice::open(std::uint16_t port, const std::string& host, std::shared_ptr<lynt::DeviceHandshake> role) {
    if (channel_) channel_->close();
    auto connection = platform::makeTcpConnection(runtime_, host, port, lynt::LyntNetwork::tcpParameters().socketOptions());
    channel_ = lynt::SecureChannel::make(std::move(connection), std::move(role), runtime_, nullptr, "scripted-device");
    // The events outlive this device's reference as long as the channel may still report.
    auto events = std::make_shared<ChannelEvents>();
    auto record = events->recorder();
    // Set before start, so that the first events already reach the record.
    channel_->setOnEvent([events, record](const lynt::SecureChannel::Event& event) { record(event); });
    events_ = std::move(events);
    // The new record has its own message list, so a position kept from the earlier channel would
    // skip its first messages.
    cursor_ = 0;
    channel_->start();
}

bool ScriptedDevice::runUntil(const std::function<bool()>& done) { return runtime_.runUntil(done, stepLimit_); }

bool ScriptedDevice::waitAuthenticated() {
    if (!events_) return false;
    // Also stops at the step limit; the answer is then false, without a test failure.
    runUntil([&] { return events_->peer().has_value() || events_->closed(); });
    return events_->peer().has_value();
}

std::optional<Message> ScriptedDevice::expectKind(Message::Kind kind) {
    if (!events_) {
        ADD_FAILURE() << "the device is not connected";
        return std::nullopt;
    }
    std::optional<Message> found;
    runUntil([&] {
        const auto received = events_->messages();
        // Each pass searches from the read position. With an authenticated message, a notice and a
        // host info received and the position at 0, expecting the host info moves it to 3, so a
        // later expectation of a notice will not find the earlier one. A failed search leaves the
        // position alone.
        for (std::size_t i = cursor_; i < received.size(); ++i) {
            if (received[i].kind() == kind) {
                cursor_ = i + 1;
                found = received[i];
                return true;
            }
        }
        // Checked after the search, so a message that came just before the end is still found.
        return events_->closed();
    });
    if (!found) ADD_FAILURE() << "no message of kind " << int(kind) << " came; the device saw: " << ::testing::PrintToString(events_->lines());
    return found;
}

ScriptedDevice::Ending ScriptedDevice::expectClosed() {
    Ending ending;
    if (!events_) return ending;
    if (!runUntil([&] { return events_->closed(); })) ADD_FAILURE() << "the channel did not end";
    // Goes through the whole record, whatever the read position, so a bye or notice that an
    // earlier step consumed or skipped still counts; with several, the last wins.
    for (const auto& message : events_->messages()) {
        if (const auto* bye = message.as<Message::Bye>()) ending.byeReason = bye->reason;
        if (const auto* notice = message.as<Message::Notice>()) ending.lastNotice = notice->notice;
    }
    ending.error = events_->error();
    return ending;
}

void ScriptedDevice::send(const Message& message) {
    if (channel_) channel_->send(message);
}

lynt::Hello ScriptedDevice::standardHello(const lynt::DeviceIntro& intro) {
    lynt::Hello hello;
    hello.protocolVersion = lynt::lyntProtocolVersion;
    hello.deviceID = intro.deviceID;
    hello.deviceName = intro.deviceName;
    hello.deviceKind = intro.deviceKind;
    hello.viewport = lynt::Viewport{1180, 820, 2, 1};
    hello.codecs = {"hevc", "h264"};
    hello.maxFPS = 60;
    return hello;
}

void ScriptedDevice::sendHello(std::int64_t protocolVersion) {
    auto hello = standardHello(identity_.intro);
    hello.protocolVersion = protocolVersion;
    send(Message::Hello{hello});
}

bool ScriptedDevice::acknowledge() {
    if (!events_) return false;
    const auto received = events_->messages();
    // Newest first; the frame may be one already acknowledged, as nothing here keeps track of
    // that.
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
        if (const auto* frame = it->as<Message::VideoFrame>()) {
            send(Message::FrameAck{frame->frame.number});
            return true;
        }
    }
    return false;
}

void ScriptedDevice::bye(const std::string& reason) {
    if (channel_) channel_->close(Message::Bye{reason});
}

void ScriptedDevice::drop() {
    if (channel_) channel_->close();
}

// Only expect steps wait. An acknowledge step looks at what has already arrived, so it needs an
// expect step for the video frame before it.
bool ScriptedDevice::run(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        if (const auto* kind = std::get_if<Message::Kind>(&step.action)) {
            if (!expectKind(*kind)) return false;
        } else if (const auto* message = std::get_if<Message>(&step.action)) {
            // A bye step goes through bye, which hands the message to close, so the channel ends
            // with it.
            if (message->as<Message::Bye>()) bye(message->as<Message::Bye>()->reason);
            else send(*message);
        } else if (!acknowledge()) {
            ADD_FAILURE() << "nothing to acknowledge";
            return false;
        }
    }
    return true;
}

std::vector<Message> ScriptedDevice::messages() const { return events_ ? events_->messages() : std::vector<Message>{}; }

bool ScriptedDevice::isAuthenticated() const { return events_ && events_->peer().has_value(); }

bool ScriptedDevice::isClosed() const { return events_ && events_->closed(); }

std::optional<lynt::SecurePeer> ScriptedDevice::peer() const {
    return events_ ? events_->peer() : std::nullopt;
}

} // namespace testsupport
