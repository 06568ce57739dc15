#pragma once

#include "LyntKit/Channel/HandshakeTypes.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Queue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace host {

// The one-time pairing code with its limits: each code lives 120 s and admits at most three
// attempts; its third failure brings a new code, and the third failure of the third code
// since open() closes pairing. Every method locks internally and may be called from any
// queue (callers take no lock of their own); onChange runs on the main queue after the
// lock is released. Make it with std::make_shared: notifications hold it weakly.
class PairingWindow : public std::enable_shared_from_this<PairingWindow> {
public:
    static constexpr std::chrono::seconds codeLifetime{120};
    static constexpr int claimsPerCode = 3;
    static constexpr int failuresPerCode = 3;
    static constexpr int codesPerOpen = 3;

    // `drawCode` makes each new code (a fresh secure random code by default).
    PairingWindow(const platform::Clock& clock, std::shared_ptr<platform::Queue> mainQueue,
                  std::function<std::string()> drawCode = {});

    PairingWindow(const PairingWindow&) = delete;
    PairingWindow& operator=(const PairingWindow&) = delete;

    // Set once by the application model.
    void setOnChange(std::function<void()> onChange);

    // A fresh code with the count of codes started again; notifies.
    std::string open();
    // Clears the code; notifies.
    void close();
    // A code exists and its time is up.
    bool isExpired() const;
    std::optional<std::string> currentCode() const;

    // For the host handshake, as soon as a pairing attempt opens: a claim on the current code
    // while it is open, unexpired and has claims left. A claim is never given back.
    std::optional<lynt::PairingTicket> admit();
    // For the session once the handshake paired: true (and the code cleared, so it pairs one
    // device only) when the ticket is of the current, unexpired code. Notifies on success.
    bool redeem(const lynt::PairingTicket& ticket);
    // For the session when an admitted attempt ends without being authorised. Tickets of an
    // earlier code no longer count.
    void failed(const lynt::PairingTicket& ticket);

    // Queues onChange on the main queue.
    void notify();

private:
    std::string issueCode(); // with the lock held
    void clearCode();        // with the lock held

    const platform::Clock& clock_;
    const std::shared_ptr<platform::Queue> mainQueue_;
    const std::function<std::string()> drawCode_;

    mutable std::mutex lock_;
    std::function<void()> onChange_;
    std::optional<std::string> code_;
    std::int64_t generation_ = 0;
    platform::TimePoint expires_ = platform::TimePoint::min();
    int claimed_ = 0;
    int failures_ = 0;
    int codesIssued_ = 0;
};

} // namespace host
