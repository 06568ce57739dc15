#include "Platform/Foundation/AllocatorTuning.h"

#include <malloc.h>

namespace platform {

void tuneAllocatorForMedia() {
    // Fixed values also stop glibc adjusting them on its own; a 1 MiB frame freed below its
    // dynamic threshold would otherwise still leave the next one to a fresh mapping or a trim.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

void returnFreeMemory() { malloc_trim(0); }

} // namespace platform
