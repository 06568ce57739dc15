#pragma once

#include "Platform/Linux/DBusConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// One remote-desktop session of mutter with its linked screen-cast session and the one stream it
// records: a real monitor, or a virtual monitor that exists exactly as long as this session. (A
// screen-cast stream cannot be removed on its own, so every stream has a session of its own.)
// Input and the clipboard go through the remote-desktop half. Input calls are sent without
// waiting, in order; everything else waits with a deadline, so call it off the main queue.
class MutterSession {
public:
    static constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
    static constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
    static constexpr std::chrono::milliseconds kStartDeadline{5000};

    struct Request {
        // Empty: a virtual monitor sized by the consumer.
        std::string connector;
        // 1: the pointer drawn into the frames.
        std::uint32_t cursorMode = 1;
    };

    // Creates the sessions and the stream, starts them and waits for the stream's PipeWire node;
    // nothing, with the reason, when mutter refused or did not answer in time.
    static std::shared_ptr<MutterSession> start(std::shared_ptr<DBusConnection> bus, const Request& request,
                                                std::string& error, std::chrono::milliseconds deadline = kStartDeadline);
    // Stops the sessions (mutter removes a virtual monitor then).
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    std::uint32_t nodeId() const { return nodeId_; }
    const std::string& streamPath() const { return streamPath_; }
    const std::string& remoteDesktopPath() const { return remoteDesktopPath_; }
    const std::shared_ptr<DBusConnection>& bus() const { return bus_; }
    // Where the stream's picture sits in the desktop's layout and its size, as mutter reports them
    // (a virtual monitor reports them once it exists); zero when unknown.
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    Area streamArea();

    // Called once, on the bus's dispatch thread, when mutter closes the session by itself.
    void onClosed(std::function<void()> handler);
    bool closed() const;

    // Input, sent in order without waiting. Positions are in the stream's pixels.
    void pointerMotionAbsolute(double x, double y);
    void pointerButton(std::int32_t evdevButton, bool pressed);
    // Smooth scrolling in pixels; `flags` as mutter's axis flags.
    void pointerAxis(double dx, double dy, std::uint32_t flags);
    // axis 0 vertical, 1 horizontal; positive steps down or right.
    void pointerAxisDiscrete(std::uint32_t axis, std::int32_t steps);
    void keyboardKeycode(std::uint32_t evdevCode, bool pressed);
    void keyboardKeysym(std::uint32_t keysym, bool pressed);

    // A call on the remote-desktop session (the clipboard's methods).
    DBusReply call(const std::string& method, const std::vector<DBusValue>& arguments = {});
    void callAsync(const std::string& method, const std::vector<DBusValue>& arguments,
                   std::function<void(DBusReply)> done = nullptr);
    // Signals of the remote-desktop session, on the dispatch thread, until this session goes.
    void subscribe(const std::string& member, std::function<void(const DBusSignal&)> handler);

private:
    explicit MutterSession(std::shared_ptr<DBusConnection> bus) : bus_(std::move(bus)) {}
    void notify(const std::string& method, std::vector<DBusValue> arguments);
    void stop();

    std::shared_ptr<DBusConnection> bus_;
    std::string remoteDesktopPath_;
    std::string screenCastPath_;
    std::string streamPath_;
    std::uint32_t nodeId_ = 0;
    std::vector<DBusConnection::SubscriptionId> subscriptions_;

    struct Shared {
        std::mutex lock;
        bool closed = false;
        bool stopping = false;
        std::function<void()> onClosed;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace platform
