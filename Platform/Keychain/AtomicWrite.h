#pragma once

#include "Platform/Foundation/Bytes.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace platform::keychain {

// Replaces the file `name` inside the open folder with the bytes, so that a reader sees the
// old content or the new one, never a mix: a new file with the mode, written and flushed,
// renamed over the old one, then the folder flushed. False (the old file untouched) on failure.
bool writeAtomically(int folder, const std::string& name, BytesView bytes, mode_t mode);

// The same for a path; the folder must exist.
bool writeAtomically(const std::filesystem::path& file, BytesView bytes, mode_t mode);

} // namespace platform::keychain
