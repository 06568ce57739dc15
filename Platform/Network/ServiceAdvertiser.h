#pragma once

// Advertising a service by DNS service discovery (a stand-in for a listener's service).
//
//   auto advertiser = platform::AvahiAdvertiser::make();
//   advertiser->setErrorHandler([](const std::string& text) { log(text); });
//   advertiser->publish({.name = "Anna's laptop", .type = "_lynt._tcp", .port = 7790,
//                        .txt = {{"id", hostID}, {"v", "2"}, {"s", "ok"}}});
//   advertiser->publish(sameServiceOtherTXT);   // only the TXT record is updated
//   advertiser->withdraw();

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ServiceRecord {
    std::string name;
    std::string type;   // "_lynt._tcp"
    std::string domain; // empty: the default domain
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt; // key=value entries, in order

    bool operator==(const ServiceRecord&) const = default;
    // Everything but the TXT record.
    bool sameService(const ServiceRecord& other) const {
        return name == other.name && type == other.type && domain == other.domain && port == other.port;
    }
};

class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;

    // Any thread. Advertises the record, replacing what was advertised before; when only the TXT
    // record differs the service stays registered and its TXT record is updated. A name taken by
    // another service on the network is replaced by the alternative the discovery daemon offers.
    virtual void publish(const ServiceRecord& record) = 0;
    // Any thread. Stops advertising.
    virtual void withdraw() = 0;
    // Set before the first publish. Failures are reported here (from any thread), never thrown.
    virtual void setErrorHandler(std::function<void(const std::string&)> handler) = 0;
};

} // namespace platform
