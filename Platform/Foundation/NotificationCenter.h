#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// A process-local notification centre: named notifications without an object, delivered
// synchronously on the posting thread to every observer registered at that moment, in the order
// they registered. Observers may be added or removed from any thread, also while a post is
// delivering; none is called under the centre's lock.
class NotificationCenter {
public:
    using Handler = std::function<void()>;

    // Removes its observer when destroyed (or reset); move-only.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { reset(); }

        void reset();
        explicit operator bool() const { return token_ != 0; }

    private:
        friend class NotificationCenter;
        Registration(NotificationCenter* center, std::uint64_t token) : center_(center), token_(token) {}
        NotificationCenter* center_ = nullptr;
        std::uint64_t token_ = 0;
    };

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's default centre; it lives until the process ends.
    static NotificationCenter& defaultCenter();

    [[nodiscard]] Registration observe(std::string_view name, Handler handler);
    void post(std::string_view name);

private:
    struct Observer {
        std::string name;
        // Shared so that a delivery in progress finds out the observer was removed.
        std::shared_ptr<Handler> handler;
    };
    void remove(std::uint64_t token);

    std::mutex mutex_;
    std::uint64_t nextToken_ = 1;
    std::map<std::uint64_t, Observer> observers_;
};

} // namespace platform
