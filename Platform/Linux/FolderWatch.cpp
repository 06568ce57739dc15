#include "Platform/Linux/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t folderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t appearances = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

FolderWatch::FolderWatch(std::string suffix) : suffix_(std::move(suffix)) { clear(); }

FolderWatch::~FolderWatch() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void FolderWatch::clear() {
    // A fresh instance drops every watch and every event still queued at once.
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watches_.clear();
    changed_ = false;
}

void FolderWatch::add(const fs::path& folder) {
    if (descriptor_ < 0 || folder.empty()) return;
    fs::path here = folder.lexically_normal();
    if (!here.has_filename()) here = here.parent_path();
    std::string awaited;
    std::error_code error;
    while (!fs::is_directory(here, error)) {
        if (!here.has_relative_path()) return;
        awaited = here.filename().string();
        here = here.parent_path();
    }
    const int watch = ::inotify_add_watch(descriptor_, here.c_str(), (awaited.empty() ? folderEvents : appearances) | IN_MASK_ADD);
    if (watch < 0) return;
    auto& entry = watches_[watch];
    if (awaited.empty()) entry.folder = true;
    else entry.awaited.insert(awaited);
}

bool FolderWatch::matters(const Watch& watch, std::uint32_t mask, const std::string& name) const {
    if (watch.awaited.contains(name) && (mask & (IN_CREATE | IN_MOVED_TO))) return true;
    if (!watch.folder) return false;
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return true;
    return (mask & IN_ISDIR) || name.ends_with(suffix_);
}

bool FolderWatch::changed() {
    // A change stands until clear(), which also drops the events still queued.
    if (changed_ || descriptor_ < 0) return changed_;
    alignas(inotify_event) char buffer[4096];
    while (!changed_) {
        const ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
        if (count <= 0) break;
        for (ssize_t at = 0; !changed_ && at + ssize_t(sizeof(inotify_event)) <= count;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                changed_ = true;
                break;
            }
            const auto watch = watches_.find(event.wd);
            if (watch == watches_.end()) continue;
            changed_ = matters(watch->second, event.mask, event.len > 0 ? std::string(name, ::strnlen(name, event.len)) : "");
        }
    }
    return changed_;
}

} // namespace platform
