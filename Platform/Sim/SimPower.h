#pragma once

#include "Platform/Desktop/Power.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// Simulated power assertions: the world holds the live ones by name.
class SimPower : public PowerManagement {
public:
    explicit SimPower(SimWorld& world) : world_(world) {}

    IOReturn createAssertion(std::string_view type, std::uint32_t level, std::string_view name,
                             IOPMAssertionID& id) override;
    IOReturn releaseAssertion(IOPMAssertionID id) override;
    IOReturn declareUserActivity(std::string_view name, IOPMUserActiveType type, IOPMAssertionID& id) override;

private:
    SimWorld& world_;
};

} // namespace platform
