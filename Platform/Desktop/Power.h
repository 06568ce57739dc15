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

// Who the declared user activity came from.
enum class IOPMUserActiveType : std::uint32_t { local = 0, remote = 1 };

// Power-management assertions.
class PowerManagement {
public:
    virtual ~PowerManagement() = default;
    virtual IOReturn createAssertion(std::string_view type, std::uint32_t level, std::string_view name,
                                     IOPMAssertionID& id) = 0;
    virtual IOReturn releaseAssertion(IOPMAssertionID id) = 0;
    // Tells the system a user is active (waking the display, resetting idle timers); the
    // assertion it gives lapses by itself.
    virtual IOReturn declareUserActivity(std::string_view name, IOPMUserActiveType type, IOPMAssertionID& id) = 0;
};

} // namespace platform
