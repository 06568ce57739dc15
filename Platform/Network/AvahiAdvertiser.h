#pragma once

#include "Platform/Network/ServiceAdvertiser.h"

#include <memory>
#include <mutex>

namespace platform {

// DNS-SD advertisement through the Avahi daemon (over the D-Bus system bus). The client runs on a
// thread of its own and waits for the daemon when it is not running yet or restarts; a client
// that cannot be made at all (no system bus) is tried again every 5 s. Failures go to the error
// handler as "dns-sd: ..." texts.
class AvahiAdvertiser final : public ServiceAdvertiser {
public:
    static std::shared_ptr<AvahiAdvertiser> make();
    ~AvahiAdvertiser() override;
    AvahiAdvertiser(const AvahiAdvertiser&) = delete;
    AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

    void publish(const ServiceRecord& record) override;
    void withdraw() override;
    void setErrorHandler(std::function<void(const std::string&)> handler) override;

    struct State;

private:
    AvahiAdvertiser();
    std::unique_ptr<State> state_;
};

} // namespace platform
