#pragma once

#include "Platform/Linux/DBusValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The outcome of a method call: the reply's arguments, or the D-Bus error (a time-out is the
// error "org.freedesktop.DBus.Error.NoReply").
struct DBusReply {
    bool ok = false;
    std::string errorName;
    std::string errorMessage;
    std::vector<DBusValue> arguments;

    const DBusValue& operator[](std::size_t index) const;
    // "name: message", for logs.
    std::string error() const;
};

// A signal delivered to a subscription.
struct DBusSignal {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    std::vector<DBusValue> arguments;
};

// Which signals a subscription receives; empty fields match anything. The bus is asked to route
// them with the equivalent match rule.
struct DBusMatch {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;

    std::string rule() const;
};

// A private connection to a message bus, with one dispatch thread of its own that does all the
// connection's I/O. Calls wait for their reply with a deadline, so a peer that stops answering makes
// calls fail, never hang; signal handlers and asynchronous replies run on the dispatch thread, where
// the blocking `call` is refused (it could only wait for itself) and `callAsync` is the way.
class DBusConnection {
public:
    static constexpr std::chrono::milliseconds kCallDeadline{5000};

    // The session bus named by DBUS_SESSION_BUS_ADDRESS (or an explicit address); nothing, with the
    // reason, when it cannot connect.
    static std::shared_ptr<DBusConnection> openSessionBus(std::string* error = nullptr);
    static std::shared_ptr<DBusConnection> open(const std::string& address, std::string* error = nullptr);

    ~DBusConnection();
    DBusConnection(const DBusConnection&) = delete;
    DBusConnection& operator=(const DBusConnection&) = delete;

    // This connection's unique name (":1.42").
    const std::string& uniqueName() const { return uniqueName_; }
    bool connected() const;

    DBusReply call(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& method, const std::vector<DBusValue>& arguments = {},
                   std::chrono::milliseconds deadline = kCallDeadline);

    // The reply is handed to `done` on the dispatch thread (a time-out included).
    void callAsync(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& method, const std::vector<DBusValue>& arguments,
                   std::function<void(DBusReply)> done, std::chrono::milliseconds deadline = kCallDeadline);

    // org.freedesktop.DBus.Properties.Get, the value unwrapped; an empty value when it failed.
    DBusValue property(const std::string& destination, const std::string& path, const std::string& interface,
                       const std::string& name, std::chrono::milliseconds deadline = kCallDeadline);

    // Broadcasts a signal from this connection; false when it is malformed or could not be queued.
    bool emit(const std::string& path, const std::string& interface, const std::string& member,
              const std::vector<DBusValue>& arguments = {});

    // Whether a name currently has an owner on the bus.
    bool nameHasOwner(const std::string& name, std::chrono::milliseconds deadline = kCallDeadline);

    using SubscriptionId = std::uint64_t;
    // Registers the match rule with the bus (before returning, so no signal sent after it is missed)
    // and calls `handler` on the dispatch thread for every matching signal; 0 when the bus refused.
    SubscriptionId subscribe(const DBusMatch& match, std::function<void(const DBusSignal&)> handler);
    // After it returns the handler is not running and will not run again (unless called from the
    // handler itself, which then finishes).
    void unsubscribe(SubscriptionId id);

private:
    class Dispatcher;
    explicit DBusConnection(std::unique_ptr<Dispatcher> dispatcher, std::string uniqueName);

    std::unique_ptr<Dispatcher> dispatcher_;
    std::string uniqueName_;
};

} // namespace platform
