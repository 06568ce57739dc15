#include "Platform/Desktop/Desktop.h"

namespace platform {

namespace {
Desktop current;
}

Desktop& desktop() { return current; }
void installDesktop(const Desktop& platform) { current = platform; }

} // namespace platform
