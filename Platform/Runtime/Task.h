#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

// A move-only callable taking no arguments: queues store these so that move-only handlers
// (asio completion handlers, coroutine continuations) can be queued as well as lambdas.
class Task {
public:
    Task() = default;

    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<std::decay_t<F>&>)
    Task(F&& f) : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    explicit operator bool() const { return callable_ != nullptr; }
    void operator()() { callable_->call(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F&& f) : f(std::move(f)) {}
        explicit Model(const F& f) : f(f) {}
        void call() override { f(); }
        F f;
    };
    std::unique_ptr<Concept> callable_;
};

} // namespace platform
