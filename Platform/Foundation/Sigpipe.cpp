/*
 * Sets the process-wide disposition of SIGPIPE to ignore, with an empty mask and no flags.
 */
#include "Platform/Foundation/Sigpipe.h"

#include <csignal>

namespace platform {

void ignoreSigpipe() noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace platform
