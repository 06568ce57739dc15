#include "Platform/Foundation/UserDefaults.h"

#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/XdgDirectories.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {
namespace {

constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

} // namespace

struct UserDefaults::Values {
    nlohmann::json object = nlohmann::json::object();
    bool writable = true;
    std::optional<std::filesystem::path> setAside;
};

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(xdg::configHome() / kAppFolderName / "defaults.json");
    return defaults;
}

UserDefaults::Values& UserDefaults::loaded() {
    if (values_) return *values_;
    values_ = std::make_shared<Values>();
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    if (error) return *values_;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        // A file that exists but cannot be read is never replaced by this run's values.
        values_->writable = false;
        return *values_;
    }
    if (size <= kMaxFileBytes) {
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
        if (parsed.is_object()) {
            values_->object = std::move(parsed);
            return *values_;
        }
    }
    // A damaged file is kept aside rather than overwritten by the next change.
    const std::filesystem::path aside = file_.string() + ".damaged";
    std::filesystem::rename(file_, aside, error);
    values_->setAside = error ? file_ : aside;
    return *values_;
}

std::optional<std::filesystem::path> UserDefaults::setAside() {
    std::lock_guard lock(mutex_);
    return loaded().setAside;
}

bool UserDefaults::save() {
    if (!values_->writable) return false;
    std::error_code error;
    createFolders(file_.parent_path(), error);
    if (error) return false;
    // The replace handler writes ill-formed UTF-8 as U+FFFD, where the default one would throw.
    const std::string text = values_->object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    atomicFile::write(file_, asBytes(text), error);
    return !error;
}

std::optional<std::string> UserDefaults::string(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto& object = loaded().object;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool UserDefaults::set(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    loaded().object[std::string(key)] = std::string(value);
    return save();
}

bool UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto& object = loaded().object;
    // An absent key already satisfies the request, so nothing is written.
    if (object.erase(std::string(key)) == 0) return true;
    return save();
}

} // namespace platform
