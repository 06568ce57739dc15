#include "Platform/Desktop/OverlayRenderer.h"

#include <mutex>

namespace platform {

namespace {
std::mutex lock;
OverlayRenderer installed;
} // namespace

void installOverlayRenderer(OverlayRenderer renderer) {
    std::lock_guard guard(lock);
    installed = std::move(renderer);
}

OverlayRenderer overlayRenderer() {
    std::lock_guard guard(lock);
    return installed;
}

} // namespace platform
