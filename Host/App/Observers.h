#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace host {

// The observers of one main-queue object. Each is told in the order it was added; one may add
// or remove observers while it is told, and one removed meanwhile is not told.
template <class... Args>
class Observers {
public:
    using ID = std::uint64_t;

    ID add(std::function<void(Args...)> observer) {
        const ID id = next_++;
        observers_.emplace(id, std::make_shared<std::function<void(Args...)>>(std::move(observer)));
        return id;
    }

    void remove(ID id) { observers_.erase(id); }

    void notify(Args... args) {
        const auto current = observers_;
        for (const auto& [id, observer] : current) {
            if (observers_.contains(id)) (*observer)(args...);
        }
    }

private:
    std::map<ID, std::shared_ptr<std::function<void(Args...)>>> observers_;
    ID next_ = 1;
};

} // namespace host
