#include "Tests/Support/DeviceUdpFlow.h"

#include "LyntKit/Datagram/VideoFragment.h"
#include "LyntKit/Wire/AudioPacket.h"

#include <gtest/gtest.h>

namespace testsupport {

DeviceUdpFlow::DeviceUdpFlow(std::shared_ptr<Keys> keys, std::uint16_t hostPort)
    : keys_(std::move(keys)), hostPort_(hostPort) {}

void DeviceUdpFlow::sendHello() { socket_.sendTo(hostPort_, keys_->sealer.seal(lynt::DatagramKind::hello, {})); }

void DeviceUdpFlow::sendKeepalive() {
    socket_.sendTo(hostPort_, keys_->sealer.seal(lynt::DatagramKind::keepalive, {}));
}

void DeviceUdpFlow::poll() {
    // Reads until the socket has nothing more, so call it repeatedly while waiting.
    while (auto received = socket_.receive()) {
        auto opened = keys_->opener.open(received->datagram);
        if (!opened) {
            ADD_FAILURE() << "a datagram from the host did not open";
            // Nothing was opened, so there is no kind to look at; reading goes on with the next
            // datagram.
            continue;
        }
        switch (opened->kind) {
        case lynt::DatagramKind::helloAck: ++helloAcks; break;
        case lynt::DatagramKind::audio:
            lynt::AudioPacket::decode(opened->body);
            ++audioPackets;
            break;
        case lynt::DatagramKind::videoFragment:
            // Time stands still for the assembler: the test's frames never age out. A keyframe's
            // second copy completes it again; the device keeps the first.
            if (auto frame = assembler_.add(lynt::VideoFragment::decode(opened->body), 0);
                frame && completed_.insert(frame->number).second)
                frames.push_back(std::move(*frame));
            break;
        default: ADD_FAILURE() << "the host sent a datagram of kind " << int(opened->kind);
        }
    }
}

} // namespace testsupport
