#include "Platform/Mutter/MutterDisplays.h"

#include "Platform/Runtime/Queue.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
// Only whole scales: a fractional one is an experimental mutter feature.
constexpr int kMaxScale = 3;

std::int32_t modeIDFor(std::size_t modeIndex, int scale) { return std::int32_t((modeIndex + 1) * 10 + std::size_t(scale)); }

bool offersScale(const MutterDisplayState::Mode& mode, int scale) {
    return std::any_of(mode.scales.begin(), mode.scales.end(), [&](double s) { return std::fabs(s - scale) < 1e-6; });
}

} // namespace

MutterDisplays::MutterDisplays(std::shared_ptr<DBusConnection> bus, std::shared_ptr<Queue> mainQueue)
    : bus_(std::move(bus)), mainQueue_(std::move(mainQueue)) {
    subscription_ = bus_->subscribe({kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "MonitorsChanged"},
                                    [this](const DBusSignal&) { monitorsChanged(); });
    refresh();
    std::lock_guard lock(lock_);
    announced_ = state_;
}

MutterDisplays::~MutterDisplays() {
    bus_->unsubscribe(subscription_);
    std::lock_guard lock(life_->lock);
    life_->alive = false;
}

bool MutterDisplays::refresh() {
    auto state = MutterDisplayState::parse(bus_->call(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "GetCurrentState"));
    if (!state) return false;
    std::lock_guard lock(lock_);
    state_ = std::move(*state);
    for (const auto& monitor : state_.monitors) idLocked(monitor.connector);
    changed_.notify_all();
    return true;
}

void MutterDisplays::monitorsChanged() {
    // On the dispatch thread, where only asynchronous calls are possible.
    std::shared_ptr<Life> life = life_;
    bus_->callAsync(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "GetCurrentState", {}, [this, life](DBusReply reply) {
        auto state = MutterDisplayState::parse(reply);
        std::lock_guard living(life->lock);
        if (!state || !life->alive) return;
        {
            std::lock_guard lock(lock_);
            // mutter signals a change several times for one (a virtual monitor comes with up to
            // six): observers hear of each new layout once, from one notice still to run.
            // A change the host made itself was read at once (refresh), so the layout is compared
            // with the one the observers last heard of.
            const bool changed = !announced_.sameLayout(*state);
            state_ = std::move(*state);
            for (const auto& monitor : state_.monitors) idLocked(monitor.connector);
            changed_.notify_all();
            if (!changed) return;
            announced_ = state_;
            if (life->noticePending) return;
            life->noticePending = true;
        }
        mainQueue_->async([this, life] {
            std::vector<std::shared_ptr<std::function<void()>>> observers;
            {
                std::lock_guard living(life->lock);
                if (!life->alive) return;
                std::lock_guard lock(lock_);
                life->noticePending = false;
                for (const auto& [token, observer] : observers_) observers.push_back(observer);
            }
            for (auto& observer : observers) {
                {
                    std::lock_guard living(life->lock);
                    if (!life->alive) return;
                }
                (*observer)();
            }
        });
    });
}

MutterDisplayState MutterDisplays::state() {
    std::lock_guard lock(lock_);
    return state_;
}

DisplayID MutterDisplays::idLocked(const std::string& connector) {
    auto found = ids_.find(connector);
    if (found != ids_.end()) return found->second;
    const DisplayID id = nextID_++;
    ids_[connector] = id;
    return id;
}

const MutterDisplayState::Monitor* MutterDisplays::monitorLocked(DisplayID display) const {
    for (const auto& [connector, id] : ids_)
        if (id == display) return state_.find(connector);
    return nullptr;
}

std::string MutterDisplays::connector(DisplayID display) {
    std::lock_guard lock(lock_);
    const auto* monitor = monitorLocked(display);
    return monitor ? monitor->connector : std::string();
}

DisplayID MutterDisplays::displayID(const std::string& connector) {
    std::lock_guard lock(lock_);
    return state_.find(connector) ? idLocked(connector) : 0;
}

DisplayID MutterDisplays::reserveID() {
    std::lock_guard lock(lock_);
    return nextID_++;
}

void MutterDisplays::bind(DisplayID display, const std::string& connector) {
    std::lock_guard lock(lock_);
    for (auto it = ids_.begin(); it != ids_.end();) {
        if (it->second == display) it = ids_.erase(it);
        else ++it;
    }
    ids_[connector] = display;
}

void MutterDisplays::release(DisplayID display) {
    std::lock_guard lock(lock_);
    for (auto it = ids_.begin(); it != ids_.end();) {
        if (it->second == display) it = ids_.erase(it);
        else ++it;
    }
}

bool MutterDisplays::waitUntil(const std::function<bool(const MutterDisplayState&)>& condition,
                               std::chrono::milliseconds deadline) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, deadline, [&] { return condition(state_); });
}

std::string MutterDisplays::waitForNewMonitor(const MutterDisplayState& before, std::chrono::milliseconds deadline) {
    std::string found;
    waitUntil([&](const MutterDisplayState& state) {
        for (const auto& monitor : state.monitors) {
            if (monitor.active && monitor.currentMode() && !before.find(monitor.connector)) {
                found = monitor.connector;
                return true;
            }
        }
        return false;
    }, deadline);
    return found;
}

Point MutterDisplays::originLocked() const {
    const auto* primary = state_.primary();
    return primary ? Point{double(primary->x), double(primary->y)} : Point{0, 0};
}

Rect MutterDisplays::boundsLocked(const MutterDisplayState::Monitor& monitor) const {
    const Point origin = originLocked();
    return Rect(monitor.x - origin.x, monitor.y - origin.y, monitor.pixelWidth() / monitor.scale,
                monitor.pixelHeight() / monitor.scale);
}

std::vector<DisplayMode> MutterDisplays::modesLocked(const MutterDisplayState::Monitor& monitor) const {
    std::vector<DisplayMode> modes;
    for (std::size_t index = 0; index < monitor.modes.size(); ++index) {
        const auto& mode = monitor.modes[index];
        for (int scale = 1; scale <= kMaxScale; ++scale) {
            if (scale > 1 && !offersScale(mode, scale)) continue;
            modes.push_back({modeIDFor(index, scale), std::uint32_t(mode.width / scale), std::uint32_t(mode.height / scale),
                             std::uint32_t(mode.width), std::uint32_t(mode.height), mode.refreshRate});
        }
    }
    return modes;
}

CGError MutterDisplays::activeDisplayList(std::vector<DisplayID>& out) {
    std::lock_guard lock(lock_);
    out.clear();
    const auto* primary = state_.primary();
    if (primary) out.push_back(idLocked(primary->connector));
    for (const auto& monitor : state_.monitors)
        if (monitor.active && &monitor != primary) out.push_back(idLocked(monitor.connector));
    return CGError::success;
}

CGError MutterDisplays::onlineDisplayList(std::vector<DisplayID>& out) {
    std::vector<DisplayID> active;
    activeDisplayList(active);
    std::lock_guard lock(lock_);
    out = active;
    for (const auto& monitor : state_.monitors)
        if (!monitor.active) out.push_back(idLocked(monitor.connector));
    return CGError::success;
}

DisplayID MutterDisplays::mainDisplay() {
    std::lock_guard lock(lock_);
    const auto* primary = state_.primary();
    return primary ? idLocked(primary->connector) : 0;
}

Rect MutterDisplays::bounds(DisplayID display) {
    std::lock_guard lock(lock_);
    const auto* monitor = monitorLocked(display);
    return monitor && monitor->active ? boundsLocked(*monitor) : Rect();
}

std::optional<DisplayMode> MutterDisplays::currentMode(DisplayID display) {
    std::lock_guard lock(lock_);
    const auto* monitor = monitorLocked(display);
    if (!monitor || !monitor->active) return std::nullopt;
    const int scale = std::clamp(int(std::lround(monitor->scale)), 1, kMaxScale);
    for (std::size_t index = 0; index < monitor->modes.size(); ++index) {
        const auto& mode = monitor->modes[index];
        if (!mode.current) continue;
        return DisplayMode{modeIDFor(index, scale), std::uint32_t(mode.width / monitor->scale),
                           std::uint32_t(mode.height / monitor->scale), std::uint32_t(mode.width),
                           std::uint32_t(mode.height), mode.refreshRate};
    }
    return std::nullopt;
}

std::vector<DisplayMode> MutterDisplays::allModes(DisplayID display, bool includeDuplicateLowResolution) {
    std::lock_guard lock(lock_);
    const auto* monitor = monitorLocked(display);
    if (!monitor) return {};
    auto modes = modesLocked(*monitor);
    if (includeDuplicateLowResolution) return modes;
    std::vector<DisplayMode> kept;
    for (const auto& mode : modes) {
        const bool lowDuplicate = mode.pixelWidth == mode.width &&
                                  std::any_of(modes.begin(), modes.end(), [&](const DisplayMode& other) {
                                      return other.pixelWidth > other.width && other.width == mode.width &&
                                             other.height == mode.height;
                                  });
        if (!lowDuplicate) kept.push_back(mode);
    }
    return kept;
}

CGError MutterDisplays::setMode(DisplayID display, const DisplayMode& mode) {
    const std::string name = connector(display);
    if (name.empty()) return CGError::illegalArgument;
    const std::size_t modeIndex = std::size_t(mode.modeID / 10);
    const int scale = mode.modeID % 10;
    const auto current = state();
    const auto* monitor = current.find(name);
    if (!monitor || modeIndex < 1 || modeIndex > monitor->modes.size() || scale < 1 || scale > kMaxScale)
        return CGError::illegalArgument;
    return applyMonitor(name, monitor->modes[modeIndex - 1].id, double(scale));
}

CGError MutterDisplays::applyMonitor(const std::string& connector, std::optional<std::string> modeId,
                                     std::optional<double> scale) {
    auto next = state();
    std::vector<MutterDisplayState::Monitor*> row;
    for (auto& monitor : next.monitors) {
        if (monitor.active) row.push_back(&monitor);
        if (monitor.connector != connector) continue;
        if (!monitor.active) return CGError::illegalArgument;
        if (modeId) {
            bool known = false;
            for (auto& mode : monitor.modes) {
                mode.current = mode.id == *modeId;
                known |= mode.current;
            }
            if (!known) return CGError::illegalArgument;
        }
        if (scale) {
            const auto* mode = monitor.currentMode();
            if (!mode || (*scale != 1 && !offersScale(*mode, int(std::lround(*scale))))) return CGError::illegalArgument;
            monitor.scale = *scale;
        }
    }
    // A monitor that changed size moves its neighbours, so the row stays without gaps or overlaps.
    std::sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->x < b->x; });
    int x = row.empty() ? 0 : row.front()->x;
    for (auto* monitor : row) {
        if (monitor->y == row.front()->y) {
            monitor->x = x;
            x += next.layoutWidth(*monitor);
        }
    }
    return apply(std::move(next), 1);
}

CGError MutterDisplays::apply(MutterDisplayState state, std::uint32_t method) {
    auto reply = bus_->call(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "ApplyMonitorsConfig", state.applyArguments(method));
    if (!reply.ok) return CGError::cannotComplete;
    refresh();
    return CGError::success;
}

DisplayID MutterDisplays::mirrorsDisplay(DisplayID) { return 0; }

bool MutterDisplays::isInMirrorSet(DisplayID display) {
    std::lock_guard lock(lock_);
    const auto* monitor = monitorLocked(display);
    if (!monitor || !monitor->active) return false;
    return std::any_of(state_.monitors.begin(), state_.monitors.end(), [&](const auto& other) {
        return &other != monitor && other.active && other.x == monitor->x && other.y == monitor->y;
    });
}

std::uint32_t MutterDisplays::vendorNumber(DisplayID) { return 0; }
std::uint32_t MutterDisplays::modelNumber(DisplayID) { return 0; }

std::optional<DisplayConfiguration> MutterDisplays::beginConfiguration(CGError* error) {
    if (error) *error = CGError::success;
    return DisplayConfiguration{};
}

CGError MutterDisplays::completeConfiguration(const DisplayConfiguration& configuration, ConfigureOption option) {
    for (const auto& [display, master] : configuration.mirrors)
        if (master != 0) return CGError::notImplemented;
    auto next = state();
    const Point origin = [&] {
        std::lock_guard lock(lock_);
        return originLocked();
    }();
    bool moved = false;
    for (const auto& [display, position] : configuration.origins) {
        const std::string name = connector(display);
        for (auto& monitor : next.monitors) {
            if (monitor.connector != name || !monitor.active) continue;
            monitor.x = int(position.x + origin.x);
            monitor.y = int(position.y + origin.y);
            moved = true;
        }
    }
    if (!moved) return CGError::success;
    // mutter's layout starts at 0,0; the monitor at the global origin becomes the primary.
    int minX = 0, minY = 0;
    bool first = true;
    for (const auto& monitor : next.monitors) {
        if (!monitor.active) continue;
        minX = first ? monitor.x : std::min(minX, monitor.x);
        minY = first ? monitor.y : std::min(minY, monitor.y);
        first = false;
    }
    for (auto& monitor : next.monitors) {
        if (!monitor.active) continue;
        monitor.primary = monitor.x == int(origin.x) && monitor.y == int(origin.y);
        monitor.x -= minX;
        monitor.y -= minY;
    }
    return apply(std::move(next), option == ConfigureOption::permanently ? 2 : 1);
}

std::vector<Screen> MutterDisplays::screens() {
    std::vector<DisplayID> active;
    activeDisplayList(active);
    std::lock_guard lock(lock_);
    std::vector<Screen> out;
    for (auto id : active) {
        const auto* monitor = monitorLocked(id);
        if (!monitor) continue;
        out.push_back({boundsLocked(*monitor), id, monitor->displayName.empty() ? monitor->connector : monitor->displayName});
    }
    return out;
}

ObserverToken MutterDisplays::observeScreenParameters(std::function<void()> handler) {
    std::lock_guard lock(lock_);
    const auto token = nextToken_++;
    observers_[token] = std::make_shared<std::function<void()>>(std::move(handler));
    return token;
}

void MutterDisplays::removeScreenParametersObserver(ObserverToken token) {
    std::lock_guard lock(lock_);
    observers_.erase(token);
}

} // namespace platform
