#include "LyntKit/LyntLog.h"

#include <cstdio>

// Minimal sink until redaction and the log file land.
namespace lynt {

void LyntLog::info(std::string_view message) { std::printf("[lynt] %.*s\n", int(message.size()), message.data()); }
void LyntLog::error(std::string_view message) { std::printf("[lynt] ERROR %.*s\n", int(message.size()), message.data()); }
void LyntLog::enableFile(const std::filesystem::path&, std::string_view, std::size_t) {}
std::string LyntLog::recent(std::size_t) { return {}; }

} // namespace lynt
