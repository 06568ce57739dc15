#include "Platform/Foundation/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace platform {
namespace {

int priorityOf(SystemLog::Level level) {
    switch (level) {
    case SystemLog::Level::debug: return LOG_DEBUG;
    case SystemLog::Level::info: return LOG_INFO;
    case SystemLog::Level::defaultLevel: return LOG_NOTICE;
    case SystemLog::Level::error: return LOG_ERR;
    case SystemLog::Level::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

} // namespace

SystemLog::SystemLog(std::string_view subsystem, std::string_view category)
    : prefix_(category.empty() ? std::string() : "[" + std::string(category) + "] ") {
    static std::once_flag opened;
    std::call_once(opened, [&] {
        // openlog keeps the pointer, so the identity lives for the rest of the process, exit included:
        // it is never destroyed.
        static const std::string* const identity = new std::string(subsystem);
        ::openlog(identity->c_str(), LOG_PID, LOG_USER);
    });
}

void SystemLog::write(Level level, std::string_view text) const {
    const std::string line = prefix_ + std::string(text);
    ::syslog(priorityOf(level), "%s", line.c_str());
}

} // namespace platform
