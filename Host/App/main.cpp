#include "Host/App/HostLaunch.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Desktop/HostPlatform.h"
#include "Platform/Foundation/AllocatorTuning.h"
#include "Platform/Foundation/Sigpipe.h"

int main(int argc, char** argv) {
    platform::ignoreSigpipe();
    platform::tuneAllocatorForMedia();
    try {
        return host::launch(argc, argv);
    } catch (const platform::HostPlatformError& error) {
        // The one line that says why this desktop cannot be served (already on standard output).
        lynt::LyntLog::error(error.what());
        return 1;
    }
}
