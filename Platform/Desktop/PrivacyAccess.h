#pragma once

namespace platform {

// The screen-capture permission (the accessibility trust check is part of Accessibility).
class PrivacyAccess {
public:
    virtual ~PrivacyAccess() = default;
    virtual bool preflightScreenCaptureAccess() = 0;
    // Asks the system to show its request; returns whether access is granted now.
    virtual bool requestScreenCaptureAccess() = 0;
};

} // namespace platform
