#pragma once

#include <string>
#include <string_view>

namespace platform {

// The system log (syslog(3)) in the shape of a unified-log logger: a subsystem, which becomes the
// process's syslog identity, and a category shown in front of every message. The first logger of
// the process sets the identity. Any thread may write.
class SystemLog {
public:
    enum class Level {
        debug,        // LOG_DEBUG
        info,         // LOG_INFO
        defaultLevel, // LOG_NOTICE
        error,        // LOG_ERR
        fault,        // LOG_CRIT
    };

    SystemLog(std::string_view subsystem, std::string_view category);

    // The text is passed as data, never as a format, so it may hold any character; a NUL ends it.
    void write(Level level, std::string_view text) const;

private:
    std::string prefix_;
};

} // namespace platform
