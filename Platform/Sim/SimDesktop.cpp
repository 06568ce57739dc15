#include "Platform/Sim/SimDesktop.h"

#include <algorithm>

namespace platform {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// A plain icon: the application's colour with a lighter square in the middle.
IconImage makeIcon(std::uint32_t colour) {
    IconImage icon{64, 64, Bytes(64 * 64 * 4)};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            bool inner = x >= 16 && x < 48 && y >= 16 && y < 48;
            auto* px = &icon.rgba[std::size_t(y * 64 + x) * 4];
            px[0] = std::uint8_t(inner ? 255 : colour >> 16);
            px[1] = std::uint8_t(inner ? 255 : colour >> 8);
            px[2] = std::uint8_t(inner ? 255 : colour);
            px[3] = 255;
        }
    }
    return icon;
}

std::uint32_t colourFor(std::uint64_t id) {
    // Distinct, saturated colours for neighbouring identifiers.
    static constexpr std::uint32_t palette[] = {0xE6194B, 0x3CB44B, 0xFFE119, 0x4363D8, 0xF58231,
                                                0x911EB4, 0x46F0F0, 0xF032E6, 0xBCF60C, 0x008080};
    return palette[id % std::size(palette)];
}

} // namespace

TimePoint SimDesktop::MacClock::now() const {
    return mac_.runtime_.now() +
           std::chrono::duration_cast<Duration>(std::chrono::duration<double>(mac_.skew_.load()));
}

SimDesktop::SimDesktop(Runtime& runtime) : runtime_(runtime), epoch_(runtime.now()) {
    world_.now = [this] { return std::chrono::duration<double>(clock_.now() - epoch_).count(); };
    world_.elapse = [this](double seconds) { skew_ = skew_ + seconds; };
    std::weak_ptr<Queue> main = runtime.mainQueue();
    world_.postMain = [main](std::function<void()> work) {
        if (auto queue = main.lock()) queue->async(Task(std::move(work)));
    };
    Lock lock(world_.mutex);
    SimWorld::App host;
    host.pid = world_.ownPid;
    host.bundleID = "app.ovalis.OvalisHost";
    host.name = "Ovalis Host";
    host.policy = ActivationPolicy::accessory;
    world_.apps.push_back(host);
    world_.launchablePaths = {"/usr/bin/pmset"};
}

SimDesktop::~SimDesktop() = default;

Desktop SimDesktop::platform() {
    Desktop p;
    p.displays = &displays_;
    p.virtualDisplays = &virtualDisplays_;
    p.windowList = &windowList_;
    p.accessibility = &accessibility_;
    p.workspace = &workspace_;
    p.events = &events_;
    p.pasteboard = &pasteboard_;
    p.power = &power_;
    p.system = &system_;
    p.privacy = &privacy_;
    p.network = &network_;
    p.overlays = &overlays_;
    p.mainQueue = runtime_.mainQueue();
    p.clock = &clock_;
    return p;
}

DisplayID SimDesktop::addDisplay(const SimDisplaySpec& spec) {
    Lock lock(world_.mutex);
    SimWorld::Display d;
    d.id = DisplayID(world_.nextID++);
    d.name = spec.name;
    d.origin = spec.origin;
    d.hasScreen = spec.hasScreen;
    DisplayMode native{1, spec.width, spec.height, spec.width * spec.scale, spec.height * spec.scale, spec.refreshRate};
    d.modes.push_back({native, false});
    if (spec.scale > 1) d.modes.push_back({{2, spec.width, spec.height, spec.width, spec.height, spec.refreshRate}, true});
    d.current = native;
    world_.displays.push_back(d);
    world_.notifyScreenParameters();
    return d.id;
}

void SimDesktop::unplugDisplay(DisplayID id) {
    Lock lock(world_.mutex);
    auto& ds = world_.displays;
    ds.erase(std::remove_if(ds.begin(), ds.end(), [&](auto& d) { return d.id == id; }), ds.end());
    world_.notifyScreenParameters();
}

void SimDesktop::moveDisplay(DisplayID id, Point origin) {
    Lock lock(world_.mutex);
    world_.setOrigins({{id, origin}});
    world_.notifyScreenParameters();
}

void SimDesktop::terminateVirtualDisplay(DisplayID id) {
    Lock lock(world_.mutex);
    auto it = world_.terminationHandlers.find(id);
    if (it == world_.terminationHandlers.end()) return;
    auto handler = it->second;
    world_.terminationHandlers.erase(it);
    if (auto* d = world_.display(id)) d->active = false;
    world_.postMain(handler);
    world_.notifyScreenParameters();
}

Pid SimDesktop::addApp(const SimAppSpec& spec) {
    Lock lock(world_.mutex);
    SimWorld::App a;
    a.pid = Pid(world_.ownPid + 1 + Pid(world_.apps.size()));
    a.bundleID = spec.bundleID;
    a.name = spec.name;
    a.policy = spec.policy;
    if (spec.withIcon) a.icon = makeIcon(colourFor(std::uint64_t(a.pid)));
    world_.apps.push_back(a);
    world_.notifyWorkspace(WorkspaceNotification::didLaunch, a.pid);
    return a.pid;
}

void SimDesktop::quitApp(Pid pid) {
    Lock lock(world_.mutex);
    auto* a = world_.app(pid);
    if (!a || a->terminated) return;
    a->terminated = true;
    for (auto id : a->windows) world_.window(id)->closed = true;
    if (world_.frontmost == pid) world_.frontmost.reset();
    world_.notifyWorkspace(WorkspaceNotification::didTerminate, pid);
}

std::uint64_t SimDesktop::addWindow(Pid pid, Rect frame, std::string title) {
    Lock lock(world_.mutex);
    auto* a = world_.app(pid);
    if (!a) return 0;
    SimWorld::Window w;
    w.id = world_.nextID++;
    w.pid = pid;
    w.frame = frame;
    w.title = std::move(title);
    w.colour = colourFor(w.id);
    world_.windows[w.id] = w;
    world_.zOrder.insert(world_.zOrder.begin(), w.id);
    a->windows.push_back(w.id);
    if (!a->mainWindow) a->mainWindow = w.id;
    if (!a->focusedWindow) a->focusedWindow = w.id;
    return w.id;
}

void SimDesktop::closeWindow(std::uint64_t id) {
    Lock lock(world_.mutex);
    auto* w = world_.window(id);
    if (!w) return;
    w->closed = true;
    if (auto* a = world_.app(w->pid)) {
        if (a->mainWindow == id) a->mainWindow.reset();
        if (a->focusedWindow == id) a->focusedWindow.reset();
    }
}

void SimDesktop::moveWindow(std::uint64_t id, Rect frame) {
    Lock lock(world_.mutex);
    if (auto* w = world_.window(id)) w->frame = frame;
}

void SimDesktop::activateApp(Pid pid) {
    Lock lock(world_.mutex);
    auto* a = world_.app(pid);
    if (!a || a->terminated) return;
    world_.frontmost = pid;
    a->hidden = false;
    world_.notifyWorkspace(WorkspaceNotification::didActivate, pid);
}

void SimDesktop::hideApp(Pid pid) {
    Lock lock(world_.mutex);
    auto* a = world_.app(pid);
    if (!a || a->terminated || a->hidden) return;
    a->hidden = true;
    world_.notifyWorkspace(WorkspaceNotification::didHide, pid);
}

void SimDesktop::postWillTerminate() {
    Lock lock(world_.mutex);
    world_.notifyWillTerminate();
}

void SimDesktop::personEvent(CGEvent event) {
    // A person's input comes from the HID system: no posting process, no user data.
    event.setIntegerValueField(cgfield::eventSourceUnixProcessID, 0);
    event.setIntegerValueField(cgfield::eventSourceStateID, std::int64_t(CGEventSourceStateID::hidSystemState));
    SimEvents::dispatch(world_, event);
}

void SimDesktop::personPressesKey(std::uint16_t keycode) {
    Lock lock(world_.mutex);
    for (bool down : {true, false}) {
        CGEvent e;
        e.type = down ? CGEventType::keyDown : CGEventType::keyUp;
        e.location = world_.pointer;
        e.setIntegerValueField(cgfield::keyboardEventKeycode, keycode);
        personEvent(e);
    }
}

void SimDesktop::personClicks(Point at) {
    Lock lock(world_.mutex);
    for (auto type : {CGEventType::leftMouseDown, CGEventType::leftMouseUp}) {
        CGEvent e;
        e.type = type;
        e.location = at;
        e.setIntegerValueField(cgfield::mouseEventClickState, 1);
        personEvent(e);
    }
}

void SimDesktop::personHoldsMouseButton(bool held) {
    Lock lock(world_.mutex);
    CGEvent e;
    e.type = held ? CGEventType::leftMouseDown : CGEventType::leftMouseUp;
    e.location = world_.pointer;
    personEvent(e);
}

void SimDesktop::personCopies(const std::string& text, const std::vector<std::string>& extraTypes) {
    Lock lock(world_.mutex);
    world_.pasteboard.clear();
    ++world_.changeCount;
    world_.pasteboard[std::string(pasteboardType::string)] = text;
    for (auto& type : extraTypes) world_.pasteboard[type] = "";
}

std::vector<SimDisplayView> SimDesktop::displays() {
    Lock lock(world_.mutex);
    world_.settleModes();
    std::vector<SimDisplayView> out;
    DisplayID main = world_.mainDisplayID();
    for (auto& d : world_.displays)
        if (d.active) out.push_back({d.id, d.name, d.bounds(), d.current, d.id == main, d.isVirtual, d.mirrorOf});
    return out;
}

std::optional<SimDisplayView> SimDesktop::display(DisplayID id) {
    for (auto& d : displays())
        if (d.id == id) return d;
    return std::nullopt;
}

std::vector<SimWindowView> SimDesktop::windows() {
    Lock lock(world_.mutex);
    std::vector<SimWindowView> out;
    for (auto* w : world_.visibleWindows()) out.push_back({w->id, w->pid, w->frame, w->colour, w->title});
    return out;
}

std::vector<SimWindowView> SimDesktop::windowsOn(DisplayID id) {
    Rect bounds;
    {
        Lock lock(world_.mutex);
        auto* d = world_.display(id);
        if (!d || !d->active) return {};
        bounds = d->bounds();
    }
    auto all = windows();
    all.erase(std::remove_if(all.begin(), all.end(), [&](auto& w) { return !w.frame.intersects(bounds); }), all.end());
    return all;
}

std::optional<Rect> SimDesktop::windowFrame(std::uint64_t id) {
    Lock lock(world_.mutex);
    auto* w = world_.window(id);
    if (!w) return std::nullopt;
    return w->frame;
}

std::vector<SimCurtainView> SimDesktop::curtains() {
    Lock lock(world_.mutex);
    std::vector<SimCurtainView> out;
    for (auto& c : world_.curtains) {
        DisplayID under = world_.displayAt(c.window.frame.centre());
        out.push_back({c.id, c.window.frame, c.window.background, under ? std::optional(under) : std::nullopt});
    }
    return out;
}

std::vector<CGEvent> SimDesktop::postedEvents() {
    Lock lock(world_.mutex);
    std::vector<CGEvent> out;
    for (auto& p : world_.posted) out.push_back(p.event);
    return out;
}

void SimDesktop::clearPostedEvents() {
    Lock lock(world_.mutex);
    world_.posted.clear();
}

} // namespace platform
