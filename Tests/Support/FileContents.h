#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Replaces the file's bytes.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The permission bits (e.g. 0600) of a file or folder; -1 when it does not exist.
int fileMode(const std::filesystem::path& path);

} // namespace testsupport
