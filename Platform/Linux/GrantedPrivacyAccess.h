#pragma once

#include "Platform/Desktop/PrivacyAccess.h"

namespace platform {

// Desktops that ask no consent for screen capture (X11, mutter's own interfaces): any process of
// the session may capture, so access is always granted.
class GrantedPrivacyAccess final : public PrivacyAccess {
public:
    bool preflightScreenCaptureAccess() override { return true; }
    bool requestScreenCaptureAccess() override { return true; }
};

} // namespace platform
