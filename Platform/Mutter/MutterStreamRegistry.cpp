#include "Platform/Mutter/MutterStreamRegistry.h"

namespace platform {

MutterStreamRegistry::Token MutterStreamRegistry::add(DisplayID display, const std::shared_ptr<MutterScreenStream>& stream) {
    Token token;
    {
        std::lock_guard lock(lock_);
        token = next_++;
        entries_[token] = {display, stream};
    }
    changed();
    return token;
}

void MutterStreamRegistry::remove(Token token) {
    {
        std::lock_guard lock(lock_);
        if (entries_.erase(token) == 0) return;
    }
    changed();
}

std::shared_ptr<MutterScreenStream> MutterStreamRegistry::forDisplay(DisplayID display) {
    std::lock_guard lock(lock_);
    for (const auto& [token, entry] : entries_) {
        if (entry.display != display) continue;
        auto stream = entry.stream.lock();
        if (stream && !stream->ended()) return stream;
    }
    return nullptr;
}

std::shared_ptr<MutterScreenStream> MutterStreamRegistry::any() {
    std::lock_guard lock(lock_);
    for (const auto& [token, entry] : entries_) {
        auto stream = entry.stream.lock();
        if (stream && !stream->ended()) return stream;
    }
    return nullptr;
}

void MutterStreamRegistry::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(lock_);
    onChange_ = std::make_shared<std::function<void()>>(std::move(handler));
}

void MutterStreamRegistry::changed() {
    std::shared_ptr<std::function<void()>> handler;
    {
        std::lock_guard lock(lock_);
        handler = onChange_;
    }
    if (handler && *handler) (*handler)();
}

} // namespace platform
