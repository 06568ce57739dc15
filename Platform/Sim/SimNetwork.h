#pragma once

#include "Platform/Desktop/NetworkInterfaceSource.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// Network interfaces as a test injects them into the world.
class SimNetwork : public NetworkInterfaceSource {
public:
    explicit SimNetwork(SimWorld& world) : world_(world) {}

    std::optional<std::vector<InterfaceAddress>> addresses() override;
    std::vector<PhysicalInterface> physicalInterfaces() override;
    std::map<std::string, std::array<std::uint8_t, 6>> permanentAddresses() override;

private:
    SimWorld& world_;
};

} // namespace platform
