#pragma once

namespace platform {

// Keeps freed buffers of up to 8 MiB (video frames, their ciphertexts, received bodies) in the
// heap for the next one instead of returning each to the kernel, where every fresh buffer costs
// page faults and zeroing. The heap keeps up to 16 MiB of free memory at its top (two of the
// largest such buffers) before giving any back. Process-wide: call once, early in main, before
// other threads start.
void tuneAllocatorForMedia();

// Gives the kernel back every free page the heap holds, in every arena, wherever it lies: what
// short-lived buffers leave between live allocations is otherwise kept for good. It walks the
// heap, so call it when a burst of work has ended, not per buffer.
void returnFreeMemory();

} // namespace platform
