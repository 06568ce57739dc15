#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// Creates the folder and its missing parents, each new one 0700 (private to the user); folders
// that already exist keep their mode. Succeeds when the folder already exists.
void createFolders(const std::filesystem::path& folder, std::error_code& error) noexcept;

// The same, throwing std::filesystem::filesystem_error on failure.
void createFolders(const std::filesystem::path& folder);

} // namespace platform
