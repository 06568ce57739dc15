#pragma once

#include "Platform/Desktop/PrivacyAccess.h"

namespace platform {

// X11 asks no one: every program of the desktop session may read the screen and send input, so
// both permissions are simply granted.
class X11Privacy : public PrivacyAccess {
public:
    bool preflightScreenCaptureAccess() override { return true; }
    bool requestScreenCaptureAccess() override { return true; }
};

} // namespace platform
