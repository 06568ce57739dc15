#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace platform {

// Tells whether files of one kind (by the end of their names) or subfolders appeared, changed or
// went in a set of folders, through inotify and without a thread: the kernel keeps the events
// until changed() asks. A folder that does not exist yet is waited for in the nearest folder
// above it that does. Without inotify (or past the user's watch limit) nothing is seen to change.
class FolderWatch {
public:
    explicit FolderWatch(std::string suffix);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Forgets every folder and every change so far.
    void clear();
    // Watches this folder (not its subfolders), or waits for it to appear.
    void add(const std::filesystem::path& folder);
    // Whether anything of interest happened since clear().
    bool changed();

private:
    struct Watch {
        bool folder = false;
        // Names of folders (on the way to a watched one) whose appearance here counts.
        std::set<std::string> awaited;
    };

    bool matters(const Watch& watch, std::uint32_t mask, const std::string& name) const;

    std::string suffix_;
    int descriptor_ = -1;
    std::map<int, Watch> watches_;
    bool changed_ = false;
};

} // namespace platform
