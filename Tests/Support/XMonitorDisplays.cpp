#include "Tests/Support/XMonitorDisplays.h"

#include "Platform/X11/RandrLayout.h"
#include "Platform/X11/RandrMonitorRequest.h"

#include <xcb/randr.h>

#include <algorithm>

namespace testsupport {

namespace {

class Monitor final : public platform::VirtualDisplay {
public:
    Monitor(std::shared_ptr<platform::XConnection> connection, platform::X11Displays& displays,
            const platform::VirtualDisplayDescriptor& descriptor, const std::string& name)
        : connection_(std::move(connection)), displays_(displays), descriptor_(descriptor),
          atom_(connection_->atom(name)) {
        auto layout = platform::RandrLayout::read(*connection_);
        if (!layout) return;
        for (const auto& d : layout->displays())
            if (d.kind != platform::RandrDisplay::Kind::monitor) left_ = std::max(left_, d.rect.x + std::int32_t(d.rect.width));
        width_ = layout->screenWidth();
        height_ = layout->screenHeight();
    }

    ~Monitor() override {
        if (!placed_) return;
        xcb_randr_delete_monitor(connection_->get(), connection_->root(), atom_);
        resize(width_, height_);
        displays_.forgetMonitor(atom_);
    }

    platform::DisplayID displayID() const override { return atom_; }

    bool applySettings(const platform::VirtualDisplaySettings& settings) override {
        if (settings.modes.empty() || atom_ == XCB_ATOM_NONE) return false;
        const auto& mode = settings.modes.front();
        if (mode.width == 0 || mode.height == 0 || mode.width > descriptor_.maxPixelsWide ||
            mode.height > descriptor_.maxPixelsHigh)
            return false;
        if (!resize(std::uint32_t(left_) + mode.width, std::max(height_, mode.height))) return false;
        xcb_randr_delete_monitor(connection_->get(), connection_->root(), atom_);
        xcb_randr_monitor_info_t monitor{};
        monitor.name = atom_;
        monitor.x = std::int16_t(left_);
        monitor.width = std::uint16_t(mode.width);
        monitor.height = std::uint16_t(mode.height);
        monitor.width_in_millimeters = std::uint32_t(mode.width * 254 / 960);
        monitor.height_in_millimeters = std::uint32_t(mode.height * 254 / 960);
        if (!connection_->check(platform::x11randr::setMonitor(connection_->get(), connection_->root(), monitor)))
            return false;
        placed_ = true;
        displays_.describeMonitor(atom_, {descriptor_.vendorID, descriptor_.productID, mode.refreshRate});
        return true;
    }

private:
    bool resize(std::uint32_t width, std::uint32_t height) {
        return connection_->check(xcb_randr_set_screen_size_checked(connection_->get(), connection_->root(),
                                                                    std::uint16_t(width), std::uint16_t(height),
                                                                    width * 254 / 960, height * 254 / 960));
    }

    std::shared_ptr<platform::XConnection> connection_;
    platform::X11Displays& displays_;
    platform::VirtualDisplayDescriptor descriptor_;
    xcb_atom_t atom_;
    std::int32_t left_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool placed_ = false;
};

} // namespace

std::shared_ptr<platform::VirtualDisplay> XMonitorDisplays::create(const platform::VirtualDisplayDescriptor& descriptor) {
    const std::string name = descriptor.name + "-" + std::to_string(++made_);
    return std::make_shared<Monitor>(connection_, displays_, descriptor, name);
}

} // namespace testsupport
