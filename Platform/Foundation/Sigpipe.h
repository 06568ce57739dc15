#pragma once

namespace platform {

// Ignores SIGPIPE for the whole process, so that writing to a closed pipe or socket (standard
// output included) fails with EPIPE instead of ending the process. Safe to call more than once.
void ignoreSigpipe() noexcept;

} // namespace platform
