#include "Host/System/ComputerName.h"

#include "Platform/Foundation/ComputerName.h"

namespace host {

std::string computerName() { return platform::computerName().value_or("Computer"); }

} // namespace host
