#pragma once

#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// The simulated general pasteboard: clearing raises the change count, writing adds a type.
class SimPasteboard : public Pasteboard {
public:
    explicit SimPasteboard(SimWorld& world) : world_(world) {}

    std::int64_t changeCount() override;
    std::vector<std::string> types() override;
    std::optional<std::string> stringForType(std::string_view type) override;
    std::int64_t clearContents() override;
    bool setString(std::string_view text, std::string_view type) override;

private:
    SimWorld& world_;
};

} // namespace platform
