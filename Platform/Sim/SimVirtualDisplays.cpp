#include "Platform/Sim/SimVirtualDisplays.h"

#include <algorithm>

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

class SimVirtualDisplay : public VirtualDisplay {
public:
    SimVirtualDisplay(SimWorld& world, DisplayID id) : world_(world), lifetime_(world.lifetime), id_(id) {}

    ~SimVirtualDisplay() override {
        // A handle may outlive the world. This check has to come before the lock, because the
        // mutex itself belongs to the world.
        if (lifetime_.expired()) return;
        Lock lock(world_.mutex);
        world_.terminationHandlers.erase(id_);
        auto& ds = world_.displays;
        auto before = ds.size();
        ds.erase(std::remove_if(ds.begin(), ds.end(), [&](auto& d) { return d.id == id_; }), ds.end());
        // Observers hear of a removal only if a record was really there, so a handle whose display
        // has already gone causes no notification.
        if (ds.size() != before) world_.notifyScreenParameters();
    }

    DisplayID displayID() const override { return id_; }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        if (lifetime_.expired()) return false;
        Lock lock(world_.mutex);
        auto* d = world_.display(id_);
        // Recorded before the checks, so refused settings show up in the record too.
        SimWorld::record(world_.virtualSettingsApplied, settings);
        if (!d || settings.modes.empty()) return false;
        // A refused list leaves the display as it was.
        for (auto& spec : settings.modes)
            if (spec.width == 0 || spec.height == 0 || spec.refreshRate > world_.virtualMaxRefreshRate) return false;
        d->modes.clear();
        for (auto& spec : settings.modes) {
            // IDs follow the number of modes stored so far. With HiDPI each entry adds two, so the
            // first gets 1 and 101 and the second 3 and 103; without it they run 1, 2, 3. The
            // current mode is overwritten on each pass, so the last entry decides it.
            auto id = std::int32_t(d->modes.size() + 1);
            DisplayMode low{id, spec.width, spec.height, spec.width, spec.height, spec.refreshRate};
            if (settings.hiDPI && world_.virtualOffersHiDPI) {
                // A 1920 by 1080 entry keeps that size but is backed by 3840 by 2160 pixels.
                DisplayMode high{id + 100, spec.width, spec.height, spec.width * 2, spec.height * 2, spec.refreshRate};
                d->modes.push_back({high, false});
                d->modes.push_back({low, true});
                d->current = world_.virtualStartsInHiDPI ? high : low;
            } else {
                d->modes.push_back({low, false});
                d->current = low;
            }
        }
        world_.notifyScreenParameters();
        return true;
    }

private:
    SimWorld& world_;
    std::weak_ptr<bool> lifetime_;
    DisplayID id_;
};

} // namespace

bool SimVirtualDisplays::isSupported() {
    Lock lock(world_.mutex);
    return world_.virtualSupported;
}

bool SimVirtualDisplays::hasPerDisplayHiDPI() {
    Lock lock(world_.mutex);
    return world_.virtualHasPerDisplayHiDPI;
}

std::shared_ptr<VirtualDisplay> SimVirtualDisplays::create(const VirtualDisplayDescriptor& descriptor) {
    std::function<void(DisplayID)> created;
    std::shared_ptr<VirtualDisplay> result;
    {
        Lock lock(world_.mutex);
        if (!world_.virtualSupported || world_.virtualCreateFails) return nullptr;
        auto recorded = descriptor;
        // The copy kept for reading drops the handler, so the record does not keep alive whatever
        // the handler captured.
        recorded.terminationHandler = nullptr;
        SimWorld::record(world_.virtualDescriptors, std::move(recorded));
        // The system hands out a display object that never became a display.
        if (world_.virtualCreateGivesZeroID) return std::make_shared<SimVirtualDisplay>(world_, 0);
        SimWorld::Display d;
        d.id = DisplayID(world_.nextID++);
        d.name = descriptor.name;
        d.vendor = descriptor.vendorID;
        d.model = descriptor.productID;
        d.isVirtual = true;
        // Until settings are applied the display shows a small default mode.
        d.current = {1, 1024, 768, 1024, 768, 60};
        d.modes = {{d.current, false}};
        if (world_.nextVirtualOrigin) {
            d.origin = *world_.nextVirtualOrigin;
        } else {
            // The new display starts at the rightmost edge of the active ones: beside a single
            // display spanning 0 to 1920 it goes to 1920, 0. With no active display it goes to 0,
            // 0.
            double right = 0;
            for (auto& other : world_.displays)
                if (other.active) right = std::max(right, other.bounds().maxX());
            d.origin = {right, 0};
        }
        world_.displays.push_back(d);
        if (descriptor.terminationHandler) world_.terminationHandlers[d.id] = descriptor.terminationHandler;
        result = std::make_shared<SimVirtualDisplay>(world_, d.id);
        created = world_.onVirtualDisplayCreated;
        world_.notifyScreenParameters();
    }
    // The system may rearrange displays or move windows once a display has appeared.
    if (created) world_.postMain([created, id = result->displayID()] { created(id); });
    return result;
}

} // namespace platform
