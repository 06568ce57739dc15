#include "Host/Display/LYVirtualDisplay.h"

#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Queue.h"

namespace host {

using namespace platform;

bool LYVirtualDisplay::isSupported() { return desktop().virtualDisplays && desktop().virtualDisplays->isSupported(); }

std::shared_ptr<LYVirtualDisplay> LYVirtualDisplay::make(const std::string& name, std::uint32_t maxPixelsWide,
                                                         std::uint32_t maxPixelsHigh, Size sizeInMillimeters,
                                                         std::uint32_t serial) {
    if (!isSupported()) return nullptr;
    std::shared_ptr<LYVirtualDisplay> wrapper(new LYVirtualDisplay(maxPixelsWide, maxPixelsHigh));
    std::weak_ptr<LYVirtualDisplay> weak = wrapper;
    std::weak_ptr<Queue> main = desktop().mainQueue;
    VirtualDisplayDescriptor descriptor;
    descriptor.name = name;
    descriptor.maxPixelsWide = maxPixelsWide;
    descriptor.maxPixelsHigh = maxPixelsHigh;
    descriptor.sizeInMillimeters = sizeInMillimeters;
    descriptor.serialNum = serial;
    descriptor.productID = productID;
    descriptor.vendorID = vendorID;
    descriptor.terminationHandler = [weak, main] {
        auto queue = main.lock();
        if (!queue) return;
        queue->async(Task([weak] {
            auto self = weak.lock();
            if (self && self->onTerminate) self->onTerminate();
        }));
    };
    wrapper->display_ = desktop().virtualDisplays->create(descriptor);
    if (!wrapper->display_ || wrapper->display_->displayID() == 0) return nullptr;
    return wrapper;
}

bool LYVirtualDisplay::apply(std::uint32_t width, std::uint32_t height, double refreshRate, bool hiDPI) {
    VirtualDisplaySettings settings;
    settings.hiDPI = hiDPI;
    // The list holds one mode, so the display offers no other size to switch to.
    settings.modes = {{width, height, refreshRate}};
    return display_->applySettings(settings);
}

} // namespace host
