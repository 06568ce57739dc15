#include "Host/Display/WindowSubrole.h"

#include "Platform/Desktop/Desktop.h"

namespace host {

using namespace platform;

bool isStandardOrDialog(const Window& window) {
    AXValue value;
    if (desktop().accessibility->copyAttributeValue(window, ax::subrole, value) != AXError::success) return false;
    const auto* subrole = std::get_if<std::string>(&value);
    return subrole && (*subrole == ax::standardWindow || *subrole == ax::dialog);
}

} // namespace host
