// Arbitrary bytes from the device into a host channel's frame reader, during the handshake or
// (first input byte odd) after a genuine reconnect handshake: the channel ends with exactly one
// closed event and never crashes, whatever the lengths claim.
#include "LyntKit/Channel/DeviceHandshake.h"
#include "LyntKit/Channel/SecureChannel.h"
#include "LyntKit/Wire/Wire.h"
#include "Platform/Network/MemoryConnection.h"

#include <cstddef>
#include <cstdint>

namespace {

// The next frame body the host sent, read by hand from the device's end.
std::optional<platform::Bytes> readFrame(platform::Connection& from, platform::Runtime& runtime) {
    // Stays empty when the prefix is missing or not four bytes long, or when the body never
    // arrives, so the caller has one result to test for every failure.
    std::optional<platform::Bytes> frame;
    from.receive(4, [&](std::optional<platform::Bytes> prefix, bool, std::optional<platform::NetworkError>) {
        if (!prefix || prefix->size() != 4) return;
        // The length is big-endian in the last two prefix bytes, so 00 00 01 02 asks for 258
        // bytes. The first two bytes are ignored.
        const std::size_t length = std::size_t((*prefix)[2]) << 8 | (*prefix)[3];
        from.receive(length, [&](std::optional<platform::Bytes> body, bool, std::optional<platform::NetworkError>) {
            frame = std::move(body);
        });
    });
    // The callbacks write to a local by reference, so the runtime has to run before the function
    // returns.
    runtime.runUntilIdle();
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto hostKey = platform::X25519PrivateKey::generate();
    static const auto deviceKey = platform::X25519PrivateKey::generate();
    if (size == 0) return 0;
    const bool afterHandshake = data[0] & 1;

    auto runtime = platform::Runtime::makeVirtual();
    auto queue = runtime->makeQueue("fuzz");
    auto [deviceEnd, hostEnd] = platform::makeConnectionPair();
    auto handshake = std::make_shared<lynt::HostHandshake>(hostKey, lynt::HostIntro{"host", "Mac"},
                                                           [] { return lynt::PairingTicket{"123456", 1}; });
    auto channel = lynt::SecureChannel::make(hostEnd, handshake, *runtime, queue, "fuzz");
    int authenticated = 0, closed = 0;
    // Set before the channel starts, so that no event goes uncounted.
    channel->setOnEvent([&](const lynt::SecureChannel::Event& event) {
        if (std::holds_alternative<lynt::SecureChannel::Closed>(event)) ++closed;
        if (std::holds_alternative<lynt::SecureChannel::Authenticated>(event)) ++authenticated;
    });
    channel->start();
    deviceEnd->start(queue);
    runtime->runUntilIdle();

    // With an even first byte this is skipped, and the input is the first thing the host reads.
    if (afterHandshake) {
        lynt::DeviceHandshake device(deviceKey, {"d", "iPad", "iPad"},
                                     lynt::DeviceHandshake::Reconnect{[](const auto&, const auto&) { return true; }});
        deviceEnd->send(lynt::Wire::frame(device.start()));
        runtime->runUntilIdle();
        // The device can finish only with the host's reply in hand, so the runtime runs after each
        // send to let the other end answer.
        const auto reply = readFrame(*deviceEnd, *runtime);
        if (!reply) __builtin_trap();
        deviceEnd->send(lynt::Wire::frame(device.finish(*reply).reply));
        runtime->runUntilIdle();
        if (authenticated != 1) __builtin_trap();
    }
    // Sent without Wire::frame, so the input supplies its own length prefixes, true or false.
    deviceEnd->send(platform::Bytes(data + 1, data + size));
    runtime->runUntilIdle();
    deviceEnd->cancel();
    // Virtual time, so timers due within these 13 seconds fire without a real wait.
    runtime->advance(std::chrono::seconds(13));
    // Zero closed events would mean an end that was never reported, two a repeated one.
    // Authenticated may still be 0 here, when the handshake was left to the input.
    if (closed != 1 || authenticated > 1) __builtin_trap();
    return 0;
}
