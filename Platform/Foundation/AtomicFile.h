#pragma once

#include "Platform/Foundation/Bytes.h"

#include <filesystem>
#include <system_error>

namespace platform::atomicFile {

// Replaces the file at `path` with `contents` so that a reader sees either the old file or the whole
// new one: the bytes go to a temporary file in the same folder, created 0600, flushed to disk and then
// renamed over `path`. The folder must exist. Nothing is left behind on failure.
void write(const std::filesystem::path& path, BytesView contents, std::error_code& error) noexcept;

// The same, throwing std::filesystem::filesystem_error on failure.
void write(const std::filesystem::path& path, BytesView contents);

} // namespace platform::atomicFile
