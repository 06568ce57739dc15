#pragma once

namespace platform {

// Keeps freed buffers of up to 8 MiB (video frames, their ciphertexts, received bodies) in the
// heap for the next one instead of returning each to the kernel, where every fresh buffer costs
// page faults and zeroing. The heap keeps up to 64 MiB of free memory at its top before giving
// any back. Process-wide: call once, early in main, before other threads start.
void tuneAllocatorForMedia();

} // namespace platform
