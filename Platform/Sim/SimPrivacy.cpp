/*
 * Reports the world's screen-capture flag; asking for access also counts the request but does not
 * change the answer.
 */
#include "Platform/Sim/SimPrivacy.h"

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

bool SimPrivacy::preflightScreenCaptureAccess() {
    Lock lock(world_.mutex);
    return world_.screenCaptureAllowed;
}

bool SimPrivacy::requestScreenCaptureAccess() {
    Lock lock(world_.mutex);
    ++world_.screenCaptureRequests;
    return world_.screenCaptureAllowed;
}

} // namespace platform
