#include "Tests/Support/LogCapture.h"

#include "LyntKit/Log/LyntLog.h"

#include <sstream>

namespace testsupport {

namespace {
constexpr const char* kLaunchLine = "log capture started";
constexpr std::size_t kStampLength = 24; // "yyyy-MM-dd HH:mm:ss.SSS "
} // namespace

LogCapture::LogCapture() { lynt::LyntLog::enableFile(folder_ / "host.log", kLaunchLine, 1 << 20); }

LogCapture::~LogCapture() { lynt::LyntLog::disableFile(); }

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream text(lynt::LyntLog::recent(1 << 20));
    std::string line;
    while (std::getline(text, line)) {
        // The size check comes before the erase; a line of exactly 24 characters stays, as an
        // empty string.
        if (line.starts_with("---- launch ") || line.size() < kStampLength) continue;
        line.erase(0, kStampLength);
        out.push_back(line);
    }
    return out;
}

} // namespace testsupport
