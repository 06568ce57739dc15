#include "Platform/X11/X11WindowList.h"

namespace platform {

std::optional<std::vector<WindowInfo>> X11WindowList::onScreenWindows(bool excludeDesktopElements) {
    auto& connection = clients_->connection();
    if (connection.broken()) return std::nullopt;
    const auto windows = clients_->stacking();
    const Point origin = clients_->globalOrigin();
    std::vector<WindowInfo> out;
    for (auto& f : clients_->facts(windows)) {
        if (f.hidden || !f.onCurrentDesktop) continue;
        const bool desktopElement = f.dock || f.desktop;
        if (excludeDesktopElements && desktopElement) continue;
        WindowInfo info;
        info.windowNumber = f.window;
        info.layer = f.desktop ? desktopLayer : f.dock ? dockLayer : f.above ? aboveLayer : normalLayer;
        if (f.pid != 0) info.ownerPid = f.pid;
        if (auto frame = clients_->frame(f.window, origin)) info.bounds = *frame;
        info.ownerName = f.wmClass.empty() ? f.wmInstance : f.wmClass;
        out.push_back(std::move(info));
    }
    return out;
}

} // namespace platform
