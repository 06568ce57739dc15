/*
 * Creates a folder path from the top downwards, one mkdir for each named part, and stops at the
 * first failure; folders made up to then remain. Trying mkdir before looking lets another process
 * create the same folder meanwhile.
 */
#include "Platform/Foundation/Folders.h"

#include <cerrno>
#include <sys/stat.h>

namespace platform {

void createFolders(const std::filesystem::path& folder, std::error_code& error) noexcept {
    error.clear();
    try {
        std::filesystem::path current;
        for (const auto& part : folder.lexically_normal()) {
            current /= part;
            // A trailing slash yields an empty part; it and the root or dot parts need no mkdir.
            if (part.empty() || part == "/" || part == "." || part == "..") continue;
            if (::mkdir(current.c_str(), 0700) == 0) continue;
            // Saved because the stat below can overwrite errno.
            const int failure = errno;
            struct stat info {};
            // An existing folder is fine; an existing file in the way is the error mkdir reported.
            if (failure == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
            error = {failure == EEXIST ? ENOTDIR : failure, std::generic_category()};
            return;
        }
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
}

void createFolders(const std::filesystem::path& folder) {
    std::error_code error;
    createFolders(folder, error);
    if (error) throw std::filesystem::filesystem_error("create folders", folder, error);
}

} // namespace platform
