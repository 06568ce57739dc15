#pragma once

#include "Platform/Linux/FolderWatch.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One application's desktop file, as far as the host needs it.
struct DesktopEntry {
    // The desktop-file ID without ".desktop" ("org.gnome.Terminal"; subfolders joined by '-').
    std::string id;
    std::string name;
    std::string icon;
    std::string exec;
    std::string startupWMClass;
};

// The installed applications' desktop files (XDG_DATA_HOME and XDG_DATA_DIRS, earlier folders
// winning), names in the user's locale. They are read at the first lookup and again at the first
// one after a desktop file or an applications folder appeared, changed or went.
class DesktopEntries {
public:
    // The data folders in order of precedence; empty: the XDG defaults. `locale` as in LC_MESSAGES
    // ("de_CH.UTF-8"); empty: the environment's.
    explicit DesktopEntries(std::vector<std::filesystem::path> dataDirs = {}, std::string locale = {});

    // Where the identity of a running client comes from: its WM_CLASS class, then its instance
    // lower-cased as a file name, then its executable against the entries' commands.
    std::optional<DesktopEntry> find(const std::string& wmClass, const std::string& wmInstance,
                                     const std::filesystem::path& executable);

    const std::vector<std::filesystem::path>& dataDirs() const { return dataDirs_; }
    static std::vector<std::filesystem::path> defaultDataDirs();

    // Name keys in order of preference for a locale ("de_CH.UTF-8@euro": Name[de_CH@euro], Name[de_CH], Name[de@euro], Name[de]).
    static std::vector<std::string> nameKeys(const std::string& locale);

private:
    void load();
    std::optional<DesktopEntry> parse(const std::filesystem::path& file, std::string id) const;

    std::vector<std::filesystem::path> dataDirs_;
    std::vector<std::string> nameKeys_;
    std::mutex lock_;
    bool loaded_ = false;
    FolderWatch watch_{".desktop"};
    std::map<std::string, DesktopEntry> byId_;
};

} // namespace platform
