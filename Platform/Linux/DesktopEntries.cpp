#include "Platform/Linux/DesktopEntries.h"

#include "Platform/Foundation/XdgDirectories.h"
#include "Platform/Linux/ChildProcess.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t maxFileSize = 1 << 20;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The program of an Exec line: its first word, unquoted, past `env` and its assignments.
std::string program(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
            word += exec[++i];
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any || !word.empty()) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.empty()) words.push_back(word);
    std::size_t at = 0;
    if (at < words.size() && fs::path(words[at]).filename() == "env") {
        ++at;
        while (at < words.size() && (words[at].find('=') != std::string::npos || words[at].starts_with("-"))) ++at;
    }
    return at < words.size() ? words[at] : std::string{};
}

fs::path resolved(const fs::path& path) {
    std::error_code error;
    auto real = fs::canonical(path, error);
    return error ? path : real;
}

} // namespace

std::vector<fs::path> DesktopEntries::defaultDataDirs() {
    std::vector<fs::path> dirs{xdg::dataHome()};
    const char* variable = std::getenv("XDG_DATA_DIRS");
    std::string list = variable != nullptr && variable[0] != '\0' ? variable : "/usr/local/share:/usr/share";
    std::stringstream stream(list);
    for (std::string dir; std::getline(stream, dir, ':');)
        if (!dir.empty() && fs::path(dir).is_absolute()) dirs.emplace_back(dir);
    return dirs;
}

std::vector<std::string> DesktopEntries::nameKeys(const std::string& locale) {
    std::string text = locale;
    if (text.empty())
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            if (const char* v = std::getenv(name); v != nullptr && v[0] != '\0') {
                text = v;
                break;
            }
    std::string modifier;
    if (const auto at = text.find('@'); at != std::string::npos) {
        modifier = text.substr(at);
        text.resize(at);
    }
    if (const auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
    std::vector<std::string> keys;
    if (text.empty() || text == "C" || text == "POSIX") return keys;
    const auto underscore = text.find('_');
    const std::string language = text.substr(0, underscore);
    auto add = [&](const std::string& key) {
        const std::string named = "Name[" + key + "]";
        if (std::find(keys.begin(), keys.end(), named) == keys.end()) keys.push_back(named);
    };
    if (underscore != std::string::npos) {
        if (!modifier.empty()) add(text + modifier);
        add(text);
    }
    if (!modifier.empty()) add(language + modifier);
    add(language);
    return keys;
}

DesktopEntries::DesktopEntries(std::vector<fs::path> dataDirs, std::string locale)
    : dataDirs_(dataDirs.empty() ? defaultDataDirs() : std::move(dataDirs)), nameKeys_(nameKeys(locale)) {}

std::optional<DesktopEntry> DesktopEntries::parse(const fs::path& file, std::string id) const {
    std::error_code error;
    if (fs::file_size(file, error) > maxFileSize || error) return std::nullopt;
    std::ifstream in(file);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    entry.id = std::move(id);
    std::map<std::string, std::string> values;
    bool inMain = false;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        values.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    auto value = [&](const std::string& key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string{} : found->second;
    };
    if (value("Type") != "Application" || value("Hidden") == "true") return std::nullopt;
    entry.name = value("Name");
    for (auto& key : nameKeys_)
        if (auto localised = value(key); !localised.empty()) {
            entry.name = localised;
            break;
        }
    entry.icon = value("Icon");
    entry.exec = value("Exec");
    entry.startupWMClass = value("StartupWMClass");
    return entry;
}

void DesktopEntries::load() {
    if (loaded_ && !watch_.changed()) return;
    loaded_ = true;
    byId_.clear();
    // Each folder is watched before it is read, so nothing written meanwhile goes unseen.
    watch_.clear();
    for (auto& dir : dataDirs_) {
        const fs::path applications = dir / "applications";
        watch_.add(applications);
        std::error_code error;
        if (!fs::is_directory(applications, error)) continue;
        for (auto it = fs::recursive_directory_iterator(applications, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it.depth() > 4) {
                it.disable_recursion_pending();
                continue;
            }
            const auto& path = it->path();
            if (it->is_directory(error)) watch_.add(path);
            if (path.extension() != ".desktop" || !it->is_regular_file(error)) continue;
            auto relative = fs::relative(path, applications, error).replace_extension().generic_string();
            std::replace(relative.begin(), relative.end(), '/', '-');
            // An earlier folder's file of the same ID hides a later one.
            if (byId_.contains(relative)) continue;
            if (auto entry = parse(path, relative)) byId_.emplace(relative, std::move(*entry));
        }
    }
}

std::optional<DesktopEntry> DesktopEntries::find(const std::string& wmClass, const std::string& wmInstance,
                                                 const fs::path& executable) {
    std::lock_guard guard(lock_);
    load();
    if (!wmClass.empty())
        for (auto& [id, entry] : byId_)
            if (entry.startupWMClass == wmClass) return entry;
    for (const auto& name : {wmClass, wmInstance}) {
        if (name.empty()) continue;
        if (auto found = byId_.find(lower(name)); found != byId_.end()) return found->second;
        if (auto found = byId_.find(name); found != byId_.end()) return found->second;
    }
    if (executable.empty()) return std::nullopt;
    const auto exe = resolved(executable);
    for (auto& [id, entry] : byId_) {
        const auto command = program(entry.exec);
        if (command.empty()) continue;
        const fs::path path = fs::path(command).is_absolute() ? fs::path(command) : fs::path(ChildProcess::findProgram(command));
        if (!path.empty() && resolved(path) == exe) return entry;
    }
    return std::nullopt;
}

} // namespace platform
