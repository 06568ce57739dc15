#include "Host/System/PairingWindow.h"

#include "LyntKit/Channel/PairingCode.h"
#include "Platform/Crypto/SecureMemory.h"
#include "Platform/Foundation/Bytes.h"

namespace host {

PairingWindow::PairingWindow(const platform::Clock& clock, std::shared_ptr<platform::Queue> mainQueue,
                             std::function<std::string()> drawCode)
    : clock_(clock),
      mainQueue_(std::move(mainQueue)),
      drawCode_(drawCode ? std::move(drawCode) : std::function<std::string()>([] { return lynt::PairingCode::random(); })) {}

void PairingWindow::setOnChange(std::function<void()> onChange) {
    std::lock_guard lock(lock_);
    onChange_ = std::move(onChange);
}

std::string PairingWindow::issueCode() {
    clearCode();
    code_ = drawCode_();
    // open doesn't reset this, so tickets from an earlier opening can't match either.
    generation_ += 1;
    expires_ = clock_.now() + codeLifetime;
    claimed_ = 0;
    failures_ = 0;
    codesIssued_ += 1;
    return *code_;
}

void PairingWindow::clearCode() {
    // Wiped first, because reset alone would leave the characters in memory.
    if (code_) platform::secureWipe(code_->data(), code_->size());
    code_.reset();
}

std::string PairingWindow::open() {
    std::string code;
    {
        std::lock_guard lock(lock_);
        // issueCode raises this to 1, so the first code counts towards the limit.
        codesIssued_ = 0;
        code = issueCode();
    }
    notify();
    return code;
}

void PairingWindow::close() {
    {
        std::lock_guard lock(lock_);
        clearCode();
    }
    notify();
}

bool PairingWindow::isExpired() const {
    std::lock_guard lock(lock_);
    return code_.has_value() && clock_.now() >= expires_;
}

std::optional<std::string> PairingWindow::currentCode() const {
    std::lock_guard lock(lock_);
    return code_;
}

std::optional<lynt::PairingTicket> PairingWindow::admit() {
    std::lock_guard lock(lock_);
    // The end is exclusive: at exactly 120 s the code has expired.
    if (!code_ || clock_.now() >= expires_ || claimed_ >= claimsPerCode) return std::nullopt;
    claimed_ += 1;
    return lynt::PairingTicket{*code_, generation_};
}

bool PairingWindow::redeem(const lynt::PairingTicket& ticket) {
    {
        std::lock_guard lock(lock_);
        // The code is compared in constant time, so timing doesn't show how much of it matched.
        if (!code_ || ticket.generation != generation_ ||
            !platform::constantTimeEqual(platform::asBytes(ticket.code), platform::asBytes(*code_)) ||
            clock_.now() >= expires_) {
            return false;
        }
        clearCode();
    }
    notify();
    return true;
}

void PairingWindow::failed(const lynt::PairingTicket& ticket) {
    {
        std::lock_guard lock(lock_);
        if (!code_ || ticket.generation != generation_) return;
        failures_ += 1;
        // The first two failures change nothing an observer can see, so they don't notify.
        if (failures_ < failuresPerCode) return;
        if (codesIssued_ < codesPerOpen) {
            // This also zeroes the failures and makes outstanding tickets stale.
            issueCode();
        } else {
            clearCode();
        }
    }
    notify();
}

void PairingWindow::notify() {
    mainQueue_->async([weak = weak_from_this()] {
        const auto window = weak.lock();
        if (!window) return;
        std::function<void()> onChange;
        {
            std::lock_guard lock(window->lock_);
            // Copied under the lock and called outside it, so the handler may call back into the
            // window without deadlock.
            onChange = window->onChange_;
        }
        if (onChange) onChange();
    });
}

} // namespace host
