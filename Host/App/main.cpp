/*
 * Ignores SIGPIPE and tunes the allocator before the app object exists, then returns exec()'s
 * result.
 */
#include "Host/App/LyntHostApp.h"
#include "Platform/Foundation/AllocatorTuning.h"
#include "Platform/Foundation/Sigpipe.h"

int main(int argc, char** argv) {
    platform::ignoreSigpipe();
    platform::tuneAllocatorForMedia();
    host::LyntHostApp app(argc, argv);
    return app.exec();
}
