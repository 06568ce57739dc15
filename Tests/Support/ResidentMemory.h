#pragma once

// The process's resident size, for tests that bound what peers may make the host hold.

#include <cstddef>
#include <string>

namespace testsupport {

// Bytes resident now, from /proc/self/statm.
std::size_t residentBytes();

// Why resident sizes say nothing about this build (a sanitizer keeps freed memory in
// quarantine and shadows every allocation), or empty when they do.
std::string residentSizeUnmeasurable();

// Threads of the process now, from /proc/self/status.
std::size_t threadCount();

inline double mebibytes(std::size_t bytes) { return double(bytes) / (1 << 20); }

} // namespace testsupport
