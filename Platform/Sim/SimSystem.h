#pragma once

#include "Platform/Desktop/SystemServices.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// The simulated screen lock and commands: commands are recorded; only paths the world lists launch, and run gives the world's scripted result.
class SimSystem : public SystemServices {
public:
    explicit SimSystem(SimWorld& world) : world_(world) {}

    bool lockScreenImmediate() override;
    bool launch(const std::string& path, const std::vector<std::string>& arguments) override;
    std::optional<CommandResult> run(const std::string& path, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeLimit) override;

private:
    SimWorld& world_;
};

} // namespace platform
