#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using IOReturn = std::int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = std::int32_t(0xE00002BC);

using IOPMAssertionID = std::uint32_t;

namespace assertionType {
inline constexpr std::string_view preventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";
}
inline constexpr std::uint32_t kIOPMAssertionLevelOn = 255;

// Power-management assertions.
class PowerManagement {
public:
    virtual ~PowerManagement() = default;
    virtual IOReturn createAssertion(std::string_view type, std::uint32_t level, std::string_view name,
                                     IOPMAssertionID& id) = 0;
    virtual IOReturn releaseAssertion(IOPMAssertionID id) = 0;
};

} // namespace platform
