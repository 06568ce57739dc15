/*
 * Stands in for a real advertiser by keeping the current record and a line for each publish and
 * withdraw, all under one mutex so that tests can read from another thread.
 */
#include "Tests/Support/FakeAdvertiser.h"

namespace testsupport {

void FakeAdvertiser::publish(const platform::ServiceRecord& record) {
    std::lock_guard lock(mutex_);
    current_ = record;
    // Stays empty when the record has no "s" entry, so the line then ends in "s=".
    std::string state;
    for (const auto& [key, value] : record.txt)
        if (key == "s") state = value;
    calls_.push_back("publish " + record.name + " " + std::to_string(record.port) + " s=" + state);
}

void FakeAdvertiser::withdraw() {
    std::lock_guard lock(mutex_);
    // The call is noted even when nothing was advertised.
    current_.reset();
    calls_.push_back("withdraw");
}

void FakeAdvertiser::setErrorHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    onError_ = std::move(handler);
}

std::optional<platform::ServiceRecord> FakeAdvertiser::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::optional<std::string> FakeAdvertiser::txt(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!current_) return std::nullopt;
    for (const auto& [k, value] : current_->txt)
        if (k == key) return value;
    return std::nullopt;
}

std::vector<std::string> FakeAdvertiser::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeAdvertiser::fail(const std::string& text) {
    // The handler is copied under the lock but called outside it, as one that calls back into this
    // object would otherwise deadlock on the mutex.
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = onError_;
    }
    if (handler) handler(text);
}

} // namespace testsupport
