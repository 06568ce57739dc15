#include "Host/App/HostLaunch.h"
#include "Platform/Foundation/AllocatorTuning.h"
#include "Platform/Foundation/Sigpipe.h"

int main(int argc, char** argv) {
    platform::ignoreSigpipe();
    platform::tuneAllocatorForMedia();
    return host::launch(argc, argv);
}
