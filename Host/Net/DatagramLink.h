#pragma once

#include "Host/Net/DatagramSender.h"
#include "LyntKit/Datagram/DatagramKind.h"
#include "LyntKit/Wire/MediaTypes.h"
#include "Platform/Foundation/Bytes.h"
#include "Platform/Network/UdpFlow.h"

#include <memory>

namespace host {

// A device's UDP flow bound to a session, with the session's sender. Sends are callable from any
// thread (the video queue, the sound path); they seal at once and never wait for the network.
class DatagramLink {
public:
    DatagramLink(std::shared_ptr<platform::UdpFlow> connection, std::shared_ptr<DatagramSender> sender);

    const std::shared_ptr<platform::UdpFlow>& connection() const { return connection_; }
    const std::shared_ptr<DatagramSender>& sender() const { return sender_; }

    // One datagram: audio (an AudioPacket's binary form) or helloAck (empty).
    void send(lynt::DatagramKind kind, lynt::BytesView payload);

    // The frame as fragments of at most Datagram::maxFragmentPayload bytes, in one batch; every
    // fragment of a keyframe goes twice, the whole first copy before the second. A frame too
    // large for 65535 fragments sends nothing.
    void sendVideo(const lynt::VideoFrame& frame);

private:
    std::shared_ptr<platform::UdpFlow> connection_;
    std::shared_ptr<DatagramSender> sender_;
};

} // namespace host
