#include "Platform/Mutter/MutterSession.h"

#include <condition_variable>

namespace platform {

namespace {

constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
// A keysym no keyboard map has (the last code point, a noncharacter).
constexpr std::uint32_t kNoKeysym = 0x0110FFFF;

} // namespace

std::shared_ptr<MutterSession> MutterSession::start(std::shared_ptr<DBusConnection> bus, const Request& request,
                                                    std::string& error, std::chrono::milliseconds deadline) {
    if (!bus) {
        error = "no session bus";
        return nullptr;
    }
    std::shared_ptr<MutterSession> session(new MutterSession(bus));
    auto created = bus->call(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop, "CreateSession", {}, deadline);
    if (!created.ok) {
        error = "mutter did not make a remote-desktop session: " + created.error();
        return nullptr;
    }
    session->remoteDesktopPath_ = created[0].asString();
    const std::string sessionId = bus->property(kRemoteDesktop, session->remoteDesktopPath_, kRemoteDesktopSession,
                                                "SessionId", deadline).asString();
    auto cast = bus->call(kScreenCast, kScreenCastPath, kScreenCast, "CreateSession",
                          {DBusValue::dictionary({{"remote-desktop-session-id", DBusValue::string(sessionId)}})}, deadline);
    if (sessionId.empty() || !cast.ok) {
        error = "mutter did not make a screen-cast session: " + cast.error();
        return nullptr;
    }
    session->screenCastPath_ = cast[0].asString();

    std::weak_ptr<Shared> weakShared = session->shared_;
    session->subscriptions_.push_back(
        bus->subscribe({kRemoteDesktop, session->remoteDesktopPath_, kRemoteDesktopSession, "Closed"},
                       [weakShared](const DBusSignal&) {
                           auto shared = weakShared.lock();
                           if (!shared) return;
                           std::function<void()> handler;
                           {
                               std::lock_guard lock(shared->lock);
                               if (shared->closed) return;
                               shared->closed = true;
                               if (!shared->stopping) handler = std::move(shared->onClosed);
                           }
                           if (handler) handler();
                       }));

    const auto properties = DBusValue::dictionary({{"cursor-mode", DBusValue::uint32(request.cursorMode)}});
    auto stream = request.connector.empty()
                      ? bus->call(kScreenCast, session->screenCastPath_, kScreenCastSession, "RecordVirtual", {properties}, deadline)
                      : bus->call(kScreenCast, session->screenCastPath_, kScreenCastSession, "RecordMonitor",
                                  {DBusValue::string(request.connector), properties}, deadline);
    if (!stream.ok) {
        error = "mutter did not record " + (request.connector.empty() ? std::string("a virtual monitor") : request.connector) +
                ": " + stream.error();
        return nullptr;
    }
    session->streamPath_ = stream[0].asString();

    struct NodeWait {
        std::mutex lock;
        std::condition_variable arrived;
        std::uint32_t node = 0;
    };
    auto wait = std::make_shared<NodeWait>();
    const auto nodeSubscription = bus->subscribe({kScreenCast, session->streamPath_, kScreenCastStream, "PipeWireStreamAdded"},
                                                 [wait](const DBusSignal& signal) {
                                                     std::lock_guard lock(wait->lock);
                                                     wait->node = signal.arguments.empty() ? 0 : signal.arguments[0].asUint32();
                                                     wait->arrived.notify_all();
                                                 });
    auto started = bus->call(kRemoteDesktop, session->remoteDesktopPath_, kRemoteDesktopSession, "Start", {}, deadline);
    if (!started.ok) {
        bus->unsubscribe(nodeSubscription);
        error = "mutter did not start the session: " + started.error();
        return nullptr;
    }
    {
        std::unique_lock lock(wait->lock);
        wait->arrived.wait_for(lock, deadline, [&] { return wait->node != 0; });
        session->nodeId_ = wait->node;
    }
    bus->unsubscribe(nodeSubscription);
    if (session->nodeId_ == 0) {
        error = "mutter started no PipeWire stream in time";
        return nullptr;
    }
    // mutter makes the session's keyboard at its first key press, and a client that had no
    // keyboard yet misses that key while it takes the new one. A press of a keysym no key has
    // makes the keyboard ahead of any real key and reaches no one (mutter finds no key for it).
    session->keyboardKeysym(kNoKeysym, true);
    return session;
}

MutterSession::~MutterSession() {
    for (auto id : subscriptions_) bus_->unsubscribe(id);
    stop();
}

void MutterSession::stop() {
    {
        std::lock_guard lock(shared_->lock);
        shared_->stopping = true;
        if (shared_->closed || remoteDesktopPath_.empty()) return;
        shared_->closed = true;
    }
    // Stopping the remote-desktop session stops the linked screen-cast session with it. No one
    // waits for the answer: a session whose client has gone is stopped by mutter anyway.
    bus_->callAsync(kRemoteDesktop, remoteDesktopPath_, kRemoteDesktopSession, "Stop", {}, nullptr);
}

MutterSession::Area MutterSession::streamArea() {
    const auto parameters = bus_->property(kScreenCast, streamPath_, kScreenCastStream, "Parameters");
    Area area;
    if (const auto* position = parameters.find("position")) {
        area.x = int((*position)[0].asInteger());
        area.y = int((*position)[1].asInteger());
    }
    if (const auto* size = parameters.find("size")) {
        area.width = int((*size)[0].asInteger());
        area.height = int((*size)[1].asInteger());
    }
    return area;
}

void MutterSession::onClosed(std::function<void()> handler) {
    bool already = false;
    {
        std::lock_guard lock(shared_->lock);
        already = shared_->closed && !shared_->stopping;
        if (!already) shared_->onClosed = std::move(handler);
    }
    if (already && handler) handler();
}

bool MutterSession::closed() const {
    std::lock_guard lock(shared_->lock);
    return shared_->closed;
}

void MutterSession::notify(const std::string& method, std::vector<DBusValue> arguments) {
    bus_->callAsync(kRemoteDesktop, remoteDesktopPath_, kRemoteDesktopSession, method, arguments, nullptr);
}

void MutterSession::pointerMotionAbsolute(double x, double y) {
    notify("NotifyPointerMotionAbsolute", {DBusValue::string(streamPath_), DBusValue::float64(x), DBusValue::float64(y)});
}

void MutterSession::pointerButton(std::int32_t evdevButton, bool pressed) {
    notify("NotifyPointerButton", {DBusValue::int32(evdevButton), DBusValue::boolean(pressed)});
}

void MutterSession::pointerAxis(double dx, double dy, std::uint32_t flags) {
    notify("NotifyPointerAxis", {DBusValue::float64(dx), DBusValue::float64(dy), DBusValue::uint32(flags)});
}

void MutterSession::pointerAxisDiscrete(std::uint32_t axis, std::int32_t steps) {
    notify("NotifyPointerAxisDiscrete", {DBusValue::uint32(axis), DBusValue::int32(steps)});
}

void MutterSession::keyboardKeycode(std::uint32_t evdevCode, bool pressed) {
    notify("NotifyKeyboardKeycode", {DBusValue::uint32(evdevCode), DBusValue::boolean(pressed)});
}

void MutterSession::keyboardKeysym(std::uint32_t keysym, bool pressed) {
    notify("NotifyKeyboardKeysym", {DBusValue::uint32(keysym), DBusValue::boolean(pressed)});
}

DBusReply MutterSession::call(const std::string& method, const std::vector<DBusValue>& arguments) {
    return bus_->call(kRemoteDesktop, remoteDesktopPath_, kRemoteDesktopSession, method, arguments);
}

void MutterSession::callAsync(const std::string& method, const std::vector<DBusValue>& arguments,
                              std::function<void(DBusReply)> done) {
    bus_->callAsync(kRemoteDesktop, remoteDesktopPath_, kRemoteDesktopSession, method, arguments, std::move(done));
}

void MutterSession::subscribe(const std::string& member, std::function<void(const DBusSignal&)> handler) {
    subscriptions_.push_back(bus_->subscribe({kRemoteDesktop, remoteDesktopPath_, kRemoteDesktopSession, member}, std::move(handler)));
}

} // namespace platform
