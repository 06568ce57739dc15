/*
 * Returns a fixed literal for the single kind, so what() allocates nothing and cannot throw.
 */
#include "Host/Capture/CaptureError.h"

namespace host {

const char* CaptureError::what() const noexcept {
    return "The display for this device didn\u2019t appear in time. Check Screen & System Audio Recording for Ovalis "
           "Host.";
}

} // namespace host
