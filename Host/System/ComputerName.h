#pragma once

#include <string>

namespace host {

// The name the host goes by on the network and towards devices: the computer's user-visible
// name, or "Computer" when the system has none.
std::string computerName();

} // namespace host
