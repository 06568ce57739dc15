#pragma once

#include "Platform/Desktop/PrivacyAccess.h"
#include "Platform/Sim/SimWorld.h"

namespace platform {

// The simulated screen-capture permission.
class SimPrivacy : public PrivacyAccess {
public:
    explicit SimPrivacy(SimWorld& world) : world_(world) {}

    bool preflightScreenCaptureAccess() override;
    bool requestScreenCaptureAccess() override;

private:
    SimWorld& world_;
};

} // namespace platform
