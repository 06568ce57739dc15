#pragma once

#include "Platform/Network/SocketOptions.h"

#include <chrono>
#include <cstdint>
#include <string_view>

// What host and device agree on before the first byte: discovery names, ports and the
// parameters of the control connection and the media datagrams.
namespace lynt::LyntNetwork {

inline constexpr std::string_view serviceType = "_lynt._tcp";
// The host's TCP listener; its UDP datagram listener uses the same number.
inline constexpr std::uint16_t defaultPort = 7790;
// The port on the device that a USB tunnel reaches.
inline constexpr std::uint16_t usbPort = 7792;

inline constexpr std::string_view txtIDKey = "id";
inline constexpr std::string_view txtVersionKey = "v";
inline constexpr std::string_view txtStateKey = "s";

enum class ServiceClass { bestEffort, interactiveVideo };

// The DSCP code point a service class is marked with: interactive video is AF41 (34);
// best effort leaves the marking alone (-1).
constexpr int dscp(ServiceClass serviceClass) {
    return serviceClass == ServiceClass::interactiveVideo ? 34 : -1;
}

struct TcpParameters {
    bool tls = false;
    bool noDelay = false;
    bool keepAlive = false;
    std::chrono::seconds keepAliveIdle{0};
    std::chrono::seconds keepAliveInterval{0};
    int keepAliveCount = 0;
    std::chrono::seconds connectionTimeout{0};
    bool peerToPeer = false;
    ServiceClass serviceClass = ServiceClass::bestEffort;

    // The options the network layer applies to each native socket of the connection.
    platform::TcpSocketOptions socketOptions() const;

    friend bool operator==(const TcpParameters&, const TcpParameters&) = default;
};

struct UdpParameters {
    bool dtls = false;
    bool peerToPeer = false;
    ServiceClass serviceClass = ServiceClass::bestEffort;

    friend bool operator==(const UdpParameters&, const UdpParameters&) = default;
};

// The control connection: plain TCP, no delay, keep-alive 5 s idle / 2 s interval / 3 probes,
// 8 s to connect, peer-to-peer links allowed, interactive video.
TcpParameters tcpParameters();

// The media datagrams: plain UDP, peer-to-peer links allowed, interactive video.
UdpParameters udpParameters();

} // namespace lynt::LyntNetwork
