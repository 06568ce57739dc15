#include "Platform/X11/X11Workspace.h"

#include "Platform/Linux/ChildProcess.h"
#include "Platform/Linux/CommandRunner.h"
#include "Platform/Runtime/Queue.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto quietInterval = 500ms;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

fs::path executableOf(Pid pid) {
    std::error_code error;
    auto path = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? fs::path{} : path;
}

} // namespace

X11Workspace::X11Workspace(std::shared_ptr<X11Clients> clients, std::shared_ptr<XConnection> events,
                           std::shared_ptr<Queue> mainQueue, Options options)
    : clients_(std::move(clients)), mainQueue_(std::move(mainQueue)),
      entries_(options.dataDirs, options.locale), icons_(entries_.dataDirs()) {
    xcb_window_t active = XCB_WINDOW_NONE;
    const auto now = groups(active);
    for (auto& group : now) known_[group.pid] = describe(group, active);
    knownActive_ = 0;
    for (auto& group : now)
        if (known_[group.pid].isActive) knownActive_ = group.pid;
    dirty_ = false;
    if (!events) return;
    eventConnection_ = events;
    // Windows that were there before the thread began.
    watchWindows(now);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(events->get(), events->root(), XCB_CW_EVENT_MASK, &mask);
    events->flush();
    const xcb_atom_t interesting[] = {events->atom("_NET_CLIENT_LIST"), events->atom("_NET_ACTIVE_WINDOW"),
                                      events->atom("_NET_WM_STATE")};
    std::vector<xcb_atom_t> atoms(std::begin(interesting), std::end(interesting));
    events_ = XEventThread::start(
        events,
        [this, atoms](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return;
            const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (std::find(atoms.begin(), atoms.end(), change.atom) != atoms.end()) dirty_ = true;
        },
        [this] { refresh(); }, quietInterval);
}

X11Workspace::~X11Workspace() { events_.reset(); }

std::vector<X11Workspace::Group> X11Workspace::groups(xcb_window_t& active) {
    const auto mapped = clients_->clientList();
    const auto stacking = clients_->stacking();
    active = clients_->activeWindow();
    clients_->forgetOthers(mapped);
    std::vector<Group> out;
    // Applications in the order their first window was mapped; windows front to back.
    for (auto window : mapped) {
        const Pid pid = clients_->pidOf(window);
        if (pid == 0 || std::any_of(out.begin(), out.end(), [&](auto& g) { return g.pid == pid; })) continue;
        out.push_back({pid, {}});
    }
    for (auto& f : clients_->facts(stacking)) {
        if (f.desktop) continue;
        for (auto& group : out)
            if (group.pid == f.pid) group.windows.push_back(f);
    }
    std::erase_if(out, [](const Group& g) { return g.windows.empty(); });
    return out;
}

X11Workspace::Identity X11Workspace::identityOf(const Group& group) {
    {
        std::lock_guard guard(lock_);
        if (auto found = identities_.find(group.pid); found != identities_.end()) return found->second;
    }
    const auto& first = group.windows.front();
    const auto exe = executableOf(group.pid);
    Identity identity;
    if (auto entry = entries_.find(first.wmClass, first.wmInstance, exe)) {
        identity.bundleIdentifier = entry->id;
        if (!entry->name.empty()) identity.name = entry->name;
        identity.icon = entry->icon;
    } else if (!exe.empty()) {
        identity.bundleIdentifier = exe.filename().string();
    } else if (!first.wmInstance.empty()) {
        identity.bundleIdentifier = lower(first.wmInstance);
    }
    if (!identity.name) {
        if (!first.wmClass.empty()) identity.name = first.wmClass;
        else if (!exe.empty()) identity.name = exe.filename().string();
    }
    std::lock_guard guard(lock_);
    identities_[group.pid] = identity;
    return identity;
}

RunningApplication X11Workspace::describe(const Group& group, xcb_window_t active) {
    RunningApplication app;
    app.pid = group.pid;
    const auto identity = identityOf(group);
    app.bundleIdentifier = identity.bundleIdentifier;
    app.localizedName = identity.name;
    // An application with an ordinary window on the task bar is regular; one with only panels,
    // docks or windows kept off the task bar is an accessory.
    const bool regular = std::any_of(group.windows.begin(), group.windows.end(),
                                     [](const ClientFacts& f) { return (f.normal || f.dialog) && !f.skipTaskbar; });
    app.activationPolicy = regular ? ActivationPolicy::regular : ActivationPolicy::accessory;
    app.isActive = std::any_of(group.windows.begin(), group.windows.end(), [&](auto& f) { return f.window == active; });
    app.isHidden = std::all_of(group.windows.begin(), group.windows.end(), [](auto& f) { return f.hidden; });
    return app;
}

std::vector<RunningApplication> X11Workspace::runningApplications() {
    xcb_window_t active = XCB_WINDOW_NONE;
    std::vector<RunningApplication> out;
    for (auto& group : groups(active)) out.push_back(describe(group, active));
    return out;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    for (auto& app : runningApplications())
        if (app.isActive) return app;
    return std::nullopt;
}

std::optional<IconImage> X11Workspace::icon(Pid pid) {
    xcb_window_t active = XCB_WINDOW_NONE;
    for (auto& group : groups(active)) {
        if (group.pid != pid) continue;
        std::optional<IconImage> own;
        for (auto& f : group.windows)
            if (auto candidate = clients_->largestIcon(f.window); candidate && (!own || candidate->width > own->width))
                own = std::move(candidate);
        if (own && own->width >= iconSide) return own;
        const auto identity = identityOf(group);
        if (auto themed = icons_.load(identity.icon, iconSide)) return themed;
        return own;
    }
    return std::nullopt;
}

Pid X11Workspace::currentProcessIdentifier() { return static_cast<Pid>(::getpid()); }

bool X11Workspace::activate(Pid pid) {
    xcb_window_t active = XCB_WINDOW_NONE;
    for (auto& group : groups(active)) {
        if (group.pid != pid) continue;
        const auto visible = std::find_if(group.windows.begin(), group.windows.end(), [](auto& f) { return !f.hidden; });
        return clients_->activate(visible != group.windows.end() ? visible->window : group.windows.front().window);
    }
    return false;
}

bool X11Workspace::unhide(Pid pid) {
    xcb_window_t active = XCB_WINDOW_NONE;
    for (auto& group : groups(active)) {
        if (group.pid != pid) continue;
        // Back to front, so the front window ends up in front again.
        for (auto it = group.windows.rbegin(); it != group.windows.rend(); ++it)
            if (it->hidden) clients_->activate(it->window);
        return true;
    }
    return false;
}

bool X11Workspace::openURL(const std::string& url) {
    static const std::string opener = ChildProcess::findProgram("xdg-open");
    // A leading dash would be read as an option.
    if (opener.empty() || url.empty() || url.front() == '-' || url.find('\n') != std::string::npos) return false;
    return CommandRunner::launch(opener, {url});
}

ObserverToken X11Workspace::addObserver(WorkspaceNotification name, Observer observer) {
    std::lock_guard guard(lock_);
    const ObserverToken token = nextToken_++;
    observers_[token] = {name, std::make_shared<Observer>(std::move(observer))};
    return token;
}

void X11Workspace::removeObserver(ObserverToken token) {
    std::lock_guard guard(lock_);
    observers_.erase(token);
}

ObserverToken X11Workspace::observeWillTerminate(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    const ObserverToken token = nextToken_++;
    terminateObservers_[token] = std::make_shared<std::function<void()>>(std::move(handler));
    return token;
}

void X11Workspace::removeWillTerminateObserver(ObserverToken token) {
    std::lock_guard guard(lock_);
    terminateObservers_.erase(token);
}

void X11Workspace::postWillTerminate() {
    std::lock_guard guard(lock_);
    for (auto& [token, handler] : terminateObservers_)
        mainQueue_->async(Task([weak = std::weak_ptr(handler)] {
            if (auto h = weak.lock()) (*h)();
        }));
}

void X11Workspace::runCurrentRunLoop(double seconds) {
    // The window manager carries out the requests already sent; give it the time asked for.
    clients_->connection().flush();
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 5.0)));
}

void X11Workspace::post(WorkspaceNotification name, const RunningApplication& app) {
    std::lock_guard guard(lock_);
    for (auto& [token, entry] : observers_) {
        if (entry.first != name) continue;
        mainQueue_->async(Task([weak = std::weak_ptr(entry.second), name, app] {
            if (auto observer = weak.lock()) (*observer)(name, app);
        }));
    }
}

void X11Workspace::watchWindows(const std::vector<Group>& groups) {
    if (!eventConnection_) return;
    auto& connection = *eventConnection_;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    std::set<xcb_window_t> now;
    for (auto& group : groups)
        for (auto& f : group.windows) {
            now.insert(f.window);
            if (!watched_.contains(f.window))
                xcb_change_window_attributes(connection.get(), f.window, XCB_CW_EVENT_MASK, &mask);
        }
    connection.flush();
    watched_ = std::move(now);
}

void X11Workspace::refresh() {
    if (!dirty_) return;
    dirty_ = false;
    xcb_window_t active = XCB_WINDOW_NONE;
    const auto now = groups(active);
    watchWindows(now);
    std::map<Pid, RunningApplication> current;
    for (auto& group : now) current[group.pid] = describe(group, active);

    for (auto& [pid, app] : known_)
        if (!current.contains(pid)) {
            auto gone = app;
            gone.isTerminated = true;
            gone.isActive = false;
            {
                std::lock_guard guard(lock_);
                identities_.erase(pid);
            }
            post(WorkspaceNotification::didTerminate, gone);
        }
    Pid nowActive = 0;
    for (auto& group : now) {
        const auto& app = current[group.pid];
        if (app.isActive) nowActive = app.pid;
        const auto before = known_.find(group.pid);
        if (before == known_.end()) {
            post(WorkspaceNotification::didLaunch, app);
            continue;
        }
        if (app.isHidden != before->second.isHidden)
            post(app.isHidden ? WorkspaceNotification::didHide : WorkspaceNotification::didUnhide, app);
    }
    if (nowActive != 0 && nowActive != knownActive_) post(WorkspaceNotification::didActivate, current[nowActive]);
    knownActive_ = nowActive;
    known_ = std::move(current);
}

} // namespace platform
