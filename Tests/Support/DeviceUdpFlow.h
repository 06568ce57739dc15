#pragma once

// The device's side of the UDP path for end-to-end tests: one socket on loopback (a flow, as the
// host sees it) with the device's half of a session's datagram keys. It sends hello and
// keepalive datagrams with the offered token and opens what the host sends back: helloAck, video
// fragments (joined into frames as the device does) and sound packets.
//
//   auto offer = device.expect<Message::UdpOffer>();
//   testsupport::DeviceUdpFlow flow(offer->token, device.peer()->datagramKeys, offer->port);
//   flow.sendHello();
//   runtime->runUntil([&] { flow.poll(); return flow.helloAcks > 0; });

#include "LyntKit/Crypto/DatagramKeys.h"
#include "LyntKit/Datagram/DatagramOpener.h"
#include "LyntKit/Datagram/DatagramSealer.h"
#include "LyntKit/Datagram/FrameAssembler.h"
#include "LyntKit/Wire/MediaTypes.h"
#include "Tests/Support/UdpTestPeer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace testsupport {

class DeviceUdpFlow {
public:
    // Every flow of one device shares its sealer, so sequences keep rising across flows.
    struct Keys {
        Keys(const lynt::Bytes& token, const lynt::DatagramKeys& keys)
            : sealer(keys.fromInitiator, token), opener(keys.fromResponder, token) {}
        lynt::DatagramSealer sealer;
        lynt::DatagramOpener opener;
    };

    DeviceUdpFlow(std::shared_ptr<Keys> keys, std::uint16_t hostPort);
    DeviceUdpFlow(const lynt::Bytes& token, const lynt::DatagramKeys& keys, std::uint16_t hostPort)
        : DeviceUdpFlow(std::make_shared<Keys>(token, keys), hostPort) {}

    const std::shared_ptr<Keys>& keys() const { return keys_; }

    void sendHello();
    void sendKeepalive();
    // Reads and opens everything that has arrived.
    void poll();

    std::size_t helloAcks = 0;
    std::size_t audioPackets = 0;
    // Whole frames, in the order they were completed.
    std::vector<lynt::VideoFrame> frames;

private:
    std::shared_ptr<Keys> keys_;
    std::uint16_t hostPort_;
    UdpTestPeer socket_;
    lynt::FrameAssembler assembler_;
    std::set<std::uint32_t> completed_;
};

} // namespace testsupport
