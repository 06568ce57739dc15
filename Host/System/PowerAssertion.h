#pragma once

#include "Platform/Desktop/Power.h"

#include <memory>
#include <string_view>

namespace host {

// Keeps the display awake for as long as the object lives.
class PowerAssertion {
public:
    // Nothing when the system refuses the assertion.
    static std::unique_ptr<PowerAssertion> make(std::string_view reason);
    // Tells the system of local user activity under `name`, as if someone had touched the computer.
    static void declareUserActivity(std::string_view name);
    ~PowerAssertion();
    PowerAssertion(const PowerAssertion&) = delete;
    PowerAssertion& operator=(const PowerAssertion&) = delete;

    platform::IOPMAssertionID assertionID() const { return assertionID_; }

private:
    explicit PowerAssertion(platform::IOPMAssertionID id) : assertionID_(id) {}
    platform::IOPMAssertionID assertionID_ = 0;
};

} // namespace host
