#include "Host/App/LyntHostApp.h"
#include "LyntKit/LyntLog.h"
#include "Platform/Desktop/HostPlatform.h"
#include "Platform/Foundation/AllocatorTuning.h"
#include "Platform/Foundation/Sigpipe.h"

int main(int argc, char** argv) {
    platform::ignoreSigpipe();
    platform::tuneAllocatorForMedia();
    try {
        host::LyntHostApp app(argc, argv);
        return app.exec();
    } catch (const platform::HostPlatformError& error) {
        lynt::LyntLog::error(error.what());
        return 1;
    }
}
