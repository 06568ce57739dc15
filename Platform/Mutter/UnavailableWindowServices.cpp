#include "Platform/Mutter/UnavailableWindowServices.h"

#include "Platform/Linux/ChildProcess.h"
#include "Platform/Linux/CommandRunner.h"

#include <unistd.h>

namespace platform {

Pid UnavailableWindowServices::currentProcessIdentifier() { return Pid(::getpid()); }

bool UnavailableWindowServices::openURL(const std::string& url) {
    const std::string opener = ChildProcess::findProgram("xdg-open");
    if (opener.empty() || url.empty() || url.front() == '-') return false;
    return CommandRunner::launch(opener, {url});
}

} // namespace platform
