#include "LyntKit/Common/LyntNetwork.h"

namespace lynt::LyntNetwork {

platform::TcpSocketOptions TcpParameters::socketOptions() const {
    platform::TcpSocketOptions options;
    options.noDelay = noDelay;
    options.keepAlive = keepAlive;
    options.keepAliveIdle = keepAliveIdle;
    options.keepAliveInterval = keepAliveInterval;
    options.keepAliveCount = keepAliveCount;
    options.dscp = dscp(serviceClass);
    options.connectionTimeout = connectionTimeout;
    return options;
}

TcpParameters tcpParameters() {
    TcpParameters parameters;
    parameters.tls = false;
    parameters.noDelay = true;
    parameters.keepAlive = true;
    parameters.keepAliveIdle = std::chrono::seconds(5);
    parameters.keepAliveInterval = std::chrono::seconds(2);
    parameters.keepAliveCount = 3;
    parameters.connectionTimeout = std::chrono::seconds(8);
    parameters.peerToPeer = true;
    parameters.serviceClass = ServiceClass::interactiveVideo;
    return parameters;
}

UdpParameters udpParameters() {
    UdpParameters parameters;
    parameters.dtls = false;
    parameters.peerToPeer = true;
    parameters.serviceClass = ServiceClass::interactiveVideo;
    return parameters;
}

} // namespace lynt::LyntNetwork
