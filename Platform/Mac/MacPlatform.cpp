/*
 * Holds the process's one set of platform backends; installing replaces it by plain,
 * unsynchronised assignment.
 */
#include "Platform/Mac/MacPlatform.h"

namespace platform {

namespace {
MacPlatform current;
}

MacPlatform& mac() { return current; }
void installMac(const MacPlatform& platform) { current = platform; }

} // namespace platform
