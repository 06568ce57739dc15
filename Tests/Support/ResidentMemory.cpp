#include "Tests/Support/ResidentMemory.h"

#include <fstream>
#include <string>

#include <unistd.h>

namespace testsupport {

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    statm >> total >> resident;
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

std::size_t threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::size_t(std::stoul(line.substr(8)));
    }
    return 0;
}

std::string residentSizeUnmeasurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "a sanitizer's quarantine and shadow memory hide what the host itself holds";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return "a sanitizer's quarantine and shadow memory hide what the host itself holds";
#else
    return {};
#endif
#else
    return {};
#endif
}

} // namespace testsupport
