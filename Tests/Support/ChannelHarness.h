#pragma once

#include "LyntKit/Channel/SecureChannel.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// What a channel reported, in order, as short lines ("authenticated pairing", "message ping",
// "closed", "closed: rejected(wrongCode)"). Safe to read from any thread.
class ChannelEvents {
public:
    std::function<void(const lynt::SecureChannel::Event&)> recorder();

    std::vector<std::string> lines() const;
    std::vector<lynt::Message> messages() const;
    std::optional<lynt::SecurePeer> peer() const;
    bool closed() const;
    std::optional<lynt::ChannelError> error() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<lynt::Message> messages_;
    std::optional<lynt::SecurePeer> peer_;
    bool closed_ = false;
    std::optional<lynt::ChannelError> error_;
};

// A host and a device that know each other, and the handshakes they start with.
struct ChannelIdentities {
    platform::X25519PrivateKey hostKey = platform::X25519PrivateKey::generate();
    platform::X25519PrivateKey deviceKey = platform::X25519PrivateKey::generate();
    lynt::HostIntro hostIntro{"host-id", "Mac"};
    lynt::DeviceIntro deviceIntro{"device-id", "iPad", "iPad"};
    std::string code = "123456";

    std::shared_ptr<lynt::HostHandshake> host(bool pairingOpen = true) const;
    std::shared_ptr<lynt::DeviceHandshake> pairingDevice(const std::string& typedCode) const;
    std::shared_ptr<lynt::DeviceHandshake> reconnectingDevice() const;
};

} // namespace testsupport
