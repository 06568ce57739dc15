#include "Platform/Linux/DBusConnection.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kNoReply = "org.freedesktop.DBus.Error.NoReply";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

DBusReply failure(std::string name, std::string message) {
    DBusReply reply;
    reply.errorName = std::move(name);
    reply.errorMessage = std::move(message);
    return reply;
}

DBusValue readValue(DBusMessageIter* iterator) {
    const int type = dbus_message_iter_get_arg_type(iterator);
    switch (type) {
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE: {
        const char* text = nullptr;
        dbus_message_iter_get_basic(iterator, &text);
        return DBusValue::basic(static_cast<char>(type), text != nullptr ? text : "");
    }
    case DBUS_TYPE_BOOLEAN: {
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(iterator, &value);
        return DBusValue::boolean(value != FALSE);
    }
    case DBUS_TYPE_BYTE:
    case DBUS_TYPE_INT16:
    case DBUS_TYPE_UINT16:
    case DBUS_TYPE_INT32:
    case DBUS_TYPE_UINT32:
    case DBUS_TYPE_INT64:
    case DBUS_TYPE_UINT64:
    case DBUS_TYPE_DOUBLE: {
        DBusBasicValue value{};
        dbus_message_iter_get_basic(iterator, &value);
        switch (type) {
        case DBUS_TYPE_BYTE: return DBusValue::byte(value.byt);
        case DBUS_TYPE_INT16: return DBusValue::number('n', static_cast<std::uint64_t>(static_cast<std::int64_t>(value.i16)));
        case DBUS_TYPE_UINT16: return DBusValue::number('q', value.u16);
        case DBUS_TYPE_INT32: return DBusValue::int32(value.i32);
        case DBUS_TYPE_UINT32: return DBusValue::uint32(value.u32);
        case DBUS_TYPE_INT64: return DBusValue::int64(value.i64);
        case DBUS_TYPE_UINT64: return DBusValue::uint64(value.u64);
        default: return DBusValue::float64(value.dbl);
        }
    }
    case DBUS_TYPE_UNIX_FD: {
        int descriptor = -1; // a duplicate that is ours to close
        dbus_message_iter_get_basic(iterator, &descriptor);
        DBusValue value = DBusValue::basic('h', "");
        value.adoptFileDescriptor(descriptor);
        return value;
    }
    case DBUS_TYPE_ARRAY:
    case DBUS_TYPE_VARIANT:
    case DBUS_TYPE_STRUCT:
    case DBUS_TYPE_DICT_ENTRY: {
        char* signature = dbus_message_iter_get_signature(iterator);
        std::string text = signature != nullptr ? signature : "";
        dbus_free(signature);
        DBusMessageIter inner;
        dbus_message_iter_recurse(iterator, &inner);
        std::vector<DBusValue> children;
        while (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID) {
            children.push_back(readValue(&inner));
            dbus_message_iter_next(&inner);
        }
        return DBusValue::container(std::move(text), std::move(children));
    }
    default:
        return {};
    }
}

std::vector<DBusValue> readArguments(DBusMessage* message) {
    std::vector<DBusValue> arguments;
    DBusMessageIter iterator;
    if (!dbus_message_iter_init(message, &iterator)) return arguments;
    while (dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_INVALID) {
        arguments.push_back(readValue(&iterator));
        dbus_message_iter_next(&iterator);
    }
    return arguments;
}

// libdbus treats a malformed argument as a programming error and aborts, so everything that may
// come from outside is checked here first.
bool valid(const DBusValue& value) {
    switch (value.type()) {
    case 's': return dbus_validate_utf8(value.asString().c_str(), nullptr);
    case 'o': return dbus_validate_path(value.asString().c_str(), nullptr);
    case 'g': return dbus_signature_validate(value.asString().c_str(), nullptr);
    case 'b': case 'y': case 'n': case 'q': case 'i': case 'u': case 'x': case 't': case 'd': return true;
    case 'h': return value.asFileDescriptor() >= 0;
    case 'v':
        return value.size() == 1 && valid(value[0]);
    case 'a':
    case '(':
    case '{': {
        // A dictionary entry is complete only inside its array, which is checked there.
        if (value.type() != '{' && !dbus_signature_validate_single(value.signatureText().c_str(), nullptr)) return false;
        if (value.type() == '{' && (value.size() != 2 || value.signatureText().size() < 4)) return false;
        const std::string element = value.type() == 'a' ? value.signatureText().substr(1) : std::string();
        for (const auto& child : value.children()) {
            if (!valid(child)) return false;
            if (value.type() == 'a' && child.signatureText() != element) return false;
        }
        return true;
    }
    default: return false;
    }
}

bool appendValue(DBusMessageIter* iterator, const DBusValue& value) {
    const char type = value.type();
    switch (type) {
    case 's': case 'o': case 'g': {
        const char* text = value.asString().c_str();
        return dbus_message_iter_append_basic(iterator, type, &text);
    }
    case 'b': {
        dbus_bool_t flag = value.bits() != 0;
        return dbus_message_iter_append_basic(iterator, type, &flag);
    }
    case 'h': {
        int descriptor = value.asFileDescriptor();
        return dbus_message_iter_append_basic(iterator, type, &descriptor);
    }
    case 'y': { auto number = static_cast<std::uint8_t>(value.bits()); return dbus_message_iter_append_basic(iterator, type, &number); }
    case 'n': { auto number = static_cast<std::int16_t>(value.bits()); return dbus_message_iter_append_basic(iterator, type, &number); }
    case 'q': { auto number = static_cast<std::uint16_t>(value.bits()); return dbus_message_iter_append_basic(iterator, type, &number); }
    case 'i': { auto number = static_cast<std::int32_t>(value.bits()); return dbus_message_iter_append_basic(iterator, type, &number); }
    case 'u': { auto number = static_cast<std::uint32_t>(value.bits()); return dbus_message_iter_append_basic(iterator, type, &number); }
    case 'x': { auto number = static_cast<std::int64_t>(value.bits()); return dbus_message_iter_append_basic(iterator, type, &number); }
    case 't': { auto number = static_cast<std::uint64_t>(value.bits()); return dbus_message_iter_append_basic(iterator, type, &number); }
    case 'd': { double number = value.asDouble(); return dbus_message_iter_append_basic(iterator, type, &number); }
    case 'v': case 'a': case '(': case '{': {
        const int containerType = type == 'v' ? DBUS_TYPE_VARIANT
                                  : type == 'a' ? DBUS_TYPE_ARRAY
                                  : type == '(' ? DBUS_TYPE_STRUCT
                                                : DBUS_TYPE_DICT_ENTRY;
        std::string contained;
        if (type == 'v') contained = value[0].signatureText();
        if (type == 'a') contained = value.signatureText().substr(1);
        DBusMessageIter inner;
        if (!dbus_message_iter_open_container(iterator, containerType, contained.empty() ? nullptr : contained.c_str(), &inner))
            return false;
        bool ok = true;
        for (const auto& child : value.children()) {
            if (!appendValue(&inner, child)) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            dbus_message_iter_abandon_container(iterator, &inner);
            return false;
        }
        return dbus_message_iter_close_container(iterator, &inner);
    }
    default: return false;
    }
}

struct MessageDeleter {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using MessagePointer = std::unique_ptr<DBusMessage, MessageDeleter>;

// A method call (or, with no destination, a signal) with its arguments.
MessagePointer newMessage(const std::string& destination, const std::string& path, const std::string& interface,
                          const std::string& member, const std::vector<DBusValue>& arguments, std::string& error) {
    const bool isSignal = destination.empty();
    if ((!isSignal && !dbus_validate_bus_name(destination.c_str(), nullptr)) || !dbus_validate_path(path.c_str(), nullptr) ||
        !dbus_validate_interface(interface.c_str(), nullptr) || !dbus_validate_member(member.c_str(), nullptr)) {
        error = "malformed destination, path, interface or member";
        return nullptr;
    }
    for (const auto& argument : arguments) {
        if (!valid(argument)) {
            error = "malformed argument " + argument.describe();
            return nullptr;
        }
    }
    MessagePointer message(isSignal ? dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str())
                                    : dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(), member.c_str()));
    if (!message) {
        error = "out of memory";
        return nullptr;
    }
    DBusMessageIter iterator;
    dbus_message_iter_init_append(message.get(), &iterator);
    for (const auto& argument : arguments) {
        if (!appendValue(&iterator, argument)) {
            error = "could not append " + argument.describe();
            return nullptr;
        }
    }
    return message;
}

DBusReply replyOf(DBusMessage* message) {
    if (message == nullptr) return failure(kNoReply, "no reply");
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR) {
        DBusReply reply = failure(dbus_message_get_error_name(message) ? dbus_message_get_error_name(message) : kFailed, "");
        const auto arguments = readArguments(message);
        if (!arguments.empty()) reply.errorMessage = arguments.front().asString();
        return reply;
    }
    DBusReply reply;
    reply.ok = true;
    reply.arguments = readArguments(message);
    return reply;
}

const char* textOr(const char* text) { return text != nullptr ? text : ""; }

void appendRuleField(std::string& rule, const char* key, const std::string& value) {
    if (value.empty()) return;
    rule += ",";
    rule += key;
    rule += "='";
    rule += value; // bus names, paths, interfaces and members cannot contain quotes
    rule += "'";
}

} // namespace

const DBusValue& DBusReply::operator[](std::size_t index) const {
    static const DBusValue empty;
    return index < arguments.size() ? arguments[index] : empty;
}

std::string DBusReply::error() const { return ok ? std::string() : errorName + ": " + errorMessage; }

std::string DBusMatch::rule() const {
    std::string rule = "type='signal'";
    appendRuleField(rule, "sender", sender);
    appendRuleField(rule, "path", path);
    appendRuleField(rule, "interface", interface);
    appendRuleField(rule, "member", member);
    return rule;
}

// Owns the libdbus connection and the thread that runs its watches, time-outs and dispatch.
class DBusConnection::Dispatcher {
public:
    explicit Dispatcher(::DBusConnection* connection) : connection_(connection), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        dbus_connection_add_filter(connection_, &Dispatcher::filter, this, nullptr);
        dbus_connection_set_watch_functions(connection_, &Dispatcher::addWatch, &Dispatcher::removeWatch,
                                            &Dispatcher::toggleWatch, this, nullptr);
        dbus_connection_set_timeout_functions(connection_, &Dispatcher::addTimeout, &Dispatcher::removeTimeout,
                                              &Dispatcher::toggleTimeout, this, nullptr);
        dbus_connection_set_wakeup_main_function(connection_, &Dispatcher::wakeUp, this, nullptr);
        dbus_connection_set_dispatch_status_function(connection_, &Dispatcher::dispatchStatusChanged, this, nullptr);
        thread_ = std::thread([this] { run(); });
    }

    ~Dispatcher() {
        stopping_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
        dbus_connection_remove_filter(connection_, &Dispatcher::filter, this);
        dbus_connection_close(connection_);
        dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
        dbus_connection_set_timeout_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
        dbus_connection_set_wakeup_main_function(connection_, nullptr, nullptr, nullptr);
        dbus_connection_set_dispatch_status_function(connection_, nullptr, nullptr, nullptr);
        dbus_connection_unref(connection_);
        if (wake_ >= 0) ::close(wake_);
    }

    ::DBusConnection* connection() const { return connection_; }
    bool onDispatchThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    bool stopping() const { return stopping_; }

    // Sends the call; `done` receives the reply on the dispatch thread. False when nothing was sent.
    bool send(DBusMessage* message, std::chrono::milliseconds deadline, std::function<void(DBusReply)> done) {
        DBusPendingCall* pending = nullptr;
        const int timeout = static_cast<int>(std::clamp<long long>(deadline.count(), 1, 0x7fffffff));
        {
            // A reply is completed only by dispatching, which waits here, so it cannot complete
            // before its notify function is set (libdbus would then never call it).
            std::lock_guard dispatching(dispatching_);
            if (!dbus_connection_send_with_reply(connection_, message, &pending, timeout) || pending == nullptr) return false;
            auto* context = new PendingContext{this, std::move(done)};
            if (!dbus_pending_call_set_notify(pending, &Dispatcher::pendingDone, context, &Dispatcher::freePending)) {
                delete context;
                dbus_pending_call_cancel(pending);
                dbus_pending_call_unref(pending);
                return false;
            }
            dbus_pending_call_unref(pending); // the connection keeps it until it completes
        }
        wake();
        return true;
    }

    DBusConnection::SubscriptionId addSubscription(const DBusMatch& match, std::function<void(const DBusSignal&)> handler) {
        std::lock_guard lock(subscriptionsLock_);
        const auto id = ++lastSubscription_;
        subscriptions_[id] = Subscription{match, std::make_shared<std::function<void(const DBusSignal&)>>(std::move(handler))};
        return id;
    }

    std::optional<DBusMatch> removeSubscription(DBusConnection::SubscriptionId id) {
        std::optional<DBusMatch> match;
        {
            std::lock_guard lock(subscriptionsLock_);
            auto found = subscriptions_.find(id);
            if (found == subscriptions_.end()) return match;
            match = found->second.match;
            subscriptions_.erase(found);
        }
        // Waits out a handler that is running now.
        if (!onDispatchThread()) {
            std::lock_guard running(handlerRunning_);
        }
        return match;
    }

    void wake() {
        const std::uint64_t one = 1;
        if (wake_ >= 0) [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }

private:
    struct PendingContext {
        Dispatcher* dispatcher;
        std::function<void(DBusReply)> done;
    };
    struct Subscription {
        DBusMatch match;
        std::shared_ptr<std::function<void(const DBusSignal&)>> handler;
    };
    struct Timeout {
        DBusTimeout* timeout;
        std::chrono::steady_clock::time_point due;
    };

    void run() {
        while (!stopping_) {
            std::vector<pollfd> descriptors{{wake_, POLLIN, 0}};
            std::vector<DBusWatch*> polled;
            int waitMs = -1;
            {
                std::lock_guard lock(ioLock_);
                for (auto* watch : watches_) {
                    if (!dbus_watch_get_enabled(watch)) continue;
                    const unsigned flags = dbus_watch_get_flags(watch);
                    short events = 0;
                    if (flags & DBUS_WATCH_READABLE) events |= POLLIN;
                    if (flags & DBUS_WATCH_WRITABLE) events |= POLLOUT;
                    descriptors.push_back({dbus_watch_get_unix_fd(watch), events, 0});
                    polled.push_back(watch);
                }
                const auto now = std::chrono::steady_clock::now();
                for (const auto& entry : timeouts_) {
                    if (!dbus_timeout_get_enabled(entry.timeout)) continue;
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(entry.due - now).count();
                    const int clamped = static_cast<int>(std::clamp<long long>(left, 0, 60000));
                    waitMs = waitMs < 0 ? clamped : std::min(waitMs, clamped);
                }
            }
            if (dbus_connection_get_dispatch_status(connection_) == DBUS_DISPATCH_DATA_REMAINS) waitMs = 0;
            ::poll(descriptors.data(), descriptors.size(), waitMs);
            if (descriptors[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto drained = ::read(wake_, &count, sizeof count);
            }
            if (stopping_) break;
            for (std::size_t index = 1; index < descriptors.size(); ++index) {
                const short events = descriptors[index].revents;
                if (events == 0) continue;
                unsigned flags = 0;
                if (events & POLLIN) flags |= DBUS_WATCH_READABLE;
                if (events & POLLOUT) flags |= DBUS_WATCH_WRITABLE;
                if (events & POLLERR) flags |= DBUS_WATCH_ERROR;
                if (events & POLLHUP) flags |= DBUS_WATCH_HANGUP;
                DBusWatch* watch = polled[index - 1];
                bool stillThere = false;
                {
                    std::lock_guard lock(ioLock_);
                    stillThere = std::find(watches_.begin(), watches_.end(), watch) != watches_.end();
                }
                if (stillThere) dbus_watch_handle(watch, flags);
            }
            handleDueTimeouts();
            std::lock_guard dispatching(dispatching_);
            while (!stopping_ && dbus_connection_get_dispatch_status(connection_) == DBUS_DISPATCH_DATA_REMAINS)
                dbus_connection_dispatch(connection_);
        }
    }

    void handleDueTimeouts() {
        std::vector<DBusTimeout*> due;
        {
            std::lock_guard lock(ioLock_);
            const auto now = std::chrono::steady_clock::now();
            for (auto& entry : timeouts_) {
                if (!dbus_timeout_get_enabled(entry.timeout) || entry.due > now) continue;
                due.push_back(entry.timeout);
                entry.due = now + std::chrono::milliseconds(dbus_timeout_get_interval(entry.timeout));
            }
        }
        for (auto* timeout : due) {
            bool stillThere = false;
            {
                std::lock_guard lock(ioLock_);
                stillThere = std::any_of(timeouts_.begin(), timeouts_.end(), [&](const Timeout& entry) { return entry.timeout == timeout; });
            }
            if (stillThere) dbus_timeout_handle(timeout);
        }
    }

    void deliver(DBusMessage* message) {
        DBusSignal signal{textOr(dbus_message_get_sender(message)), textOr(dbus_message_get_path(message)),
                          textOr(dbus_message_get_interface(message)), textOr(dbus_message_get_member(message)), {}};
        std::vector<std::shared_ptr<std::function<void(const DBusSignal&)>>> handlers;
        {
            std::lock_guard lock(subscriptionsLock_);
            for (const auto& [id, subscription] : subscriptions_) {
                const auto& match = subscription.match;
                // A well-known sender name is left to the bus's routing: signals carry the unique name.
                const bool senderMatches = match.sender.empty() || match.sender[0] != ':' || match.sender == signal.sender;
                if (senderMatches && (match.path.empty() || match.path == signal.path) &&
                    (match.interface.empty() || match.interface == signal.interface) &&
                    (match.member.empty() || match.member == signal.member))
                    handlers.push_back(subscription.handler);
            }
        }
        if (handlers.empty()) return;
        signal.arguments = readArguments(message);
        std::lock_guard running(handlerRunning_);
        for (const auto& handler : handlers) {
            bool stillSubscribed = false;
            {
                std::lock_guard lock(subscriptionsLock_);
                stillSubscribed = std::any_of(subscriptions_.begin(), subscriptions_.end(),
                                              [&](const auto& entry) { return entry.second.handler == handler; });
            }
            if (stillSubscribed) (*handler)(signal);
        }
    }

    static DBusHandlerResult filter(::DBusConnection*, DBusMessage* message, void* data) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) static_cast<Dispatcher*>(data)->deliver(message);
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    static void pendingDone(DBusPendingCall* pending, void* data) {
        auto* context = static_cast<PendingContext*>(data);
        DBusMessage* message = dbus_pending_call_steal_reply(pending);
        DBusReply reply = replyOf(message);
        if (message != nullptr) dbus_message_unref(message);
        if (!context->done || context->dispatcher->stopping_) return;
        auto done = std::move(context->done);
        std::lock_guard running(context->dispatcher->handlerRunning_);
        done(std::move(reply));
    }
    static void freePending(void* data) { delete static_cast<PendingContext*>(data); }

    static dbus_bool_t addWatch(DBusWatch* watch, void* data) {
        auto* self = static_cast<Dispatcher*>(data);
        {
            std::lock_guard lock(self->ioLock_);
            self->watches_.push_back(watch);
        }
        self->wake();
        return TRUE;
    }
    static void removeWatch(DBusWatch* watch, void* data) {
        auto* self = static_cast<Dispatcher*>(data);
        {
            std::lock_guard lock(self->ioLock_);
            self->watches_.erase(std::remove(self->watches_.begin(), self->watches_.end(), watch), self->watches_.end());
        }
        self->wake();
    }
    static void toggleWatch(DBusWatch*, void* data) { static_cast<Dispatcher*>(data)->wake(); }

    static dbus_bool_t addTimeout(DBusTimeout* timeout, void* data) {
        auto* self = static_cast<Dispatcher*>(data);
        {
            std::lock_guard lock(self->ioLock_);
            self->timeouts_.push_back({timeout, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(dbus_timeout_get_interval(timeout))});
        }
        self->wake();
        return TRUE;
    }
    static void removeTimeout(DBusTimeout* timeout, void* data) {
        auto* self = static_cast<Dispatcher*>(data);
        {
            std::lock_guard lock(self->ioLock_);
            self->timeouts_.erase(std::remove_if(self->timeouts_.begin(), self->timeouts_.end(),
                                                 [&](const Timeout& entry) { return entry.timeout == timeout; }),
                                  self->timeouts_.end());
        }
        self->wake();
    }
    static void toggleTimeout(DBusTimeout* timeout, void* data) {
        auto* self = static_cast<Dispatcher*>(data);
        {
            std::lock_guard lock(self->ioLock_);
            for (auto& entry : self->timeouts_) {
                if (entry.timeout == timeout)
                    entry.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(dbus_timeout_get_interval(timeout));
            }
        }
        self->wake();
    }
    static void wakeUp(void* data) { static_cast<Dispatcher*>(data)->wake(); }
    static void dispatchStatusChanged(::DBusConnection*, DBusDispatchStatus status, void* data) {
        if (status == DBUS_DISPATCH_DATA_REMAINS) static_cast<Dispatcher*>(data)->wake();
    }

    ::DBusConnection* connection_;
    int wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    std::mutex ioLock_;
    std::vector<DBusWatch*> watches_;
    std::vector<Timeout> timeouts_;

    std::mutex subscriptionsLock_;
    std::map<DBusConnection::SubscriptionId, Subscription> subscriptions_;
    DBusConnection::SubscriptionId lastSubscription_ = 0;
    // Held while a handler or reply callback runs, so unsubscribing can wait one out.
    std::recursive_mutex handlerRunning_;
    // Held while dispatching and while a call is sent (handlers send calls too).
    std::recursive_mutex dispatching_;
};

std::shared_ptr<DBusConnection> DBusConnection::openSessionBus(std::string* error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        if (error) *error = "DBUS_SESSION_BUS_ADDRESS is not set";
        return nullptr;
    }
    return open(address, error);
}

std::shared_ptr<DBusConnection> DBusConnection::open(const std::string& address, std::string* error) {
    static std::once_flag threads;
    std::call_once(threads, [] { dbus_threads_init_default(); });
    DBusError failure;
    dbus_error_init(&failure);
    ::DBusConnection* connection = dbus_connection_open_private(address.c_str(), &failure);
    if (connection == nullptr) {
        if (error) *error = std::string("cannot connect to ") + address + ": " + textOr(failure.message);
        dbus_error_free(&failure);
        return nullptr;
    }
    // Hello is answered before the dispatch thread exists, so this one blocking call is safe.
    if (!dbus_bus_register(connection, &failure)) {
        if (error) *error = std::string("the bus did not register us: ") + textOr(failure.message);
        dbus_error_free(&failure);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    std::string uniqueName = textOr(dbus_bus_get_unique_name(connection));
    return std::shared_ptr<DBusConnection>(new DBusConnection(std::make_unique<Dispatcher>(connection), std::move(uniqueName)));
}

DBusConnection::DBusConnection(std::unique_ptr<Dispatcher> dispatcher, std::string uniqueName)
    : dispatcher_(std::move(dispatcher)), uniqueName_(std::move(uniqueName)) {}

DBusConnection::~DBusConnection() = default;

bool DBusConnection::connected() const { return dbus_connection_get_is_connected(dispatcher_->connection()); }

DBusReply DBusConnection::call(const std::string& destination, const std::string& path, const std::string& interface,
                               const std::string& method, const std::vector<DBusValue>& arguments,
                               std::chrono::milliseconds deadline) {
    if (dispatcher_->onDispatchThread()) return failure(kFailed, "a blocking call on the dispatch thread");
    struct Waiter {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        DBusReply reply;
    };
    auto waiter = std::make_shared<Waiter>();
    std::string error;
    MessagePointer message = newMessage(destination, path, interface, method, arguments, error);
    if (!message) return failure(kInvalidArgs, error);
    const bool sent = dispatcher_->send(message.get(), deadline, [waiter](DBusReply reply) {
        std::lock_guard lock(waiter->lock);
        waiter->reply = std::move(reply);
        waiter->done = true;
        waiter->changed.notify_all();
    });
    if (!sent) return failure("org.freedesktop.DBus.Error.Disconnected", "not connected");
    std::unique_lock lock(waiter->lock);
    // libdbus times the call out itself; this margin only covers a dispatch thread that is stuck.
    if (!waiter->changed.wait_for(lock, deadline + std::chrono::seconds(1), [&] { return waiter->done; }))
        return failure(kNoReply, method + " was not answered in time");
    return std::move(waiter->reply);
}

void DBusConnection::callAsync(const std::string& destination, const std::string& path, const std::string& interface,
                               const std::string& method, const std::vector<DBusValue>& arguments,
                               std::function<void(DBusReply)> done, std::chrono::milliseconds deadline) {
    std::string error;
    MessagePointer message = newMessage(destination, path, interface, method, arguments, error);
    if (!message) {
        if (done) done(failure(kInvalidArgs, error));
        return;
    }
    auto shared = std::make_shared<std::function<void(DBusReply)>>(std::move(done));
    if (!dispatcher_->send(message.get(), deadline, [shared](DBusReply reply) {
            if (*shared) (*shared)(std::move(reply));
        }) && *shared)
        (*shared)(failure("org.freedesktop.DBus.Error.Disconnected", "not connected"));
}

DBusValue DBusConnection::property(const std::string& destination, const std::string& path, const std::string& interface,
                                   const std::string& name, std::chrono::milliseconds deadline) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                      {DBusValue::string(interface), DBusValue::string(name)}, deadline);
    return reply.ok ? reply[0].unwrapped() : DBusValue();
}

bool DBusConnection::emit(const std::string& path, const std::string& interface, const std::string& member,
                          const std::vector<DBusValue>& arguments) {
    std::string error;
    MessagePointer message = newMessage("", path, interface, member, arguments, error);
    if (!message || !dbus_connection_send(dispatcher_->connection(), message.get(), nullptr)) return false;
    dispatcher_->wake();
    return true;
}

bool DBusConnection::nameHasOwner(const std::string& name, std::chrono::milliseconds deadline) {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      {DBusValue::string(name)}, deadline);
    return reply.ok && reply[0].asBoolean();
}

DBusConnection::SubscriptionId DBusConnection::subscribe(const DBusMatch& match, std::function<void(const DBusSignal&)> handler) {
    for (const auto* field : {&match.sender, &match.path, &match.interface, &match.member}) {
        if (field->find('\'') != std::string::npos || field->find(',') != std::string::npos) return 0;
    }
    const auto id = dispatcher_->addSubscription(match, std::move(handler));
    const std::vector<DBusValue> rule{DBusValue::string(match.rule())};
    if (dispatcher_->onDispatchThread()) {
        callAsync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch", rule, nullptr);
        return id;
    }
    if (!call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch", rule).ok) {
        dispatcher_->removeSubscription(id);
        return 0;
    }
    return id;
}

void DBusConnection::unsubscribe(SubscriptionId id) {
    const auto match = dispatcher_->removeSubscription(id);
    if (!match) return;
    callAsync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RemoveMatch",
              {DBusValue::string(match->rule())}, nullptr);
}

} // namespace platform
