#pragma once

#include "Host/Display/WindowMover.h"

namespace host {

// Whether the window is one a person works in: its "AXSubrole" reads as a standard window or a
// dialog (an unreadable subrole is neither).
bool isStandardOrDialog(const Window& window);

} // namespace host
