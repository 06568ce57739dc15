#pragma once

#include "Platform/Network/ServiceAdvertiser.h"

#include <mutex>
#include <optional>
#include <vector>

namespace testsupport {

// An advertiser that only remembers: what is advertised now and every call, in order.
class FakeAdvertiser final : public platform::ServiceAdvertiser {
public:
    void publish(const platform::ServiceRecord& record) override;
    void withdraw() override;
    void setErrorHandler(std::function<void(const std::string&)> handler) override;

    std::optional<platform::ServiceRecord> current() const;
    // The TXT value of the advertised record, if any.
    std::optional<std::string> txt(const std::string& key) const;
    // "publish <name> <port> s=<state>" and "withdraw" lines.
    std::vector<std::string> calls() const;
    // Reports an error as the real advertiser would.
    void fail(const std::string& text);

private:
    mutable std::mutex mutex_;
    std::optional<platform::ServiceRecord> current_;
    std::vector<std::string> calls_;
    std::function<void(const std::string&)> onError_;
};

} // namespace testsupport
