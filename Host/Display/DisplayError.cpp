#include "Host/Display/DisplayError.h"

namespace host {

const char* DisplayError::what() const noexcept {
    switch (kind_) {
    case Kind::unsupported: return "This desktop doesn\u2019t offer virtual displays.";
    case Kind::createFailed:
        return "The desktop couldn\u2019t make a display for this device.";
    case Kind::applyFailed: return "The desktop refused the display size for this device.";
    }
    return "";
}

std::string DisplayError::description() const {
    switch (kind_) {
    case Kind::unsupported: return "unsupported";
    case Kind::createFailed: return "createFailed";
    case Kind::applyFailed: return "applyFailed";
    }
    return "";
}

} // namespace host
