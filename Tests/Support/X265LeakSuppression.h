#pragma once

// Debian's x265 3.5 leaks a parameter block (about 1 KB) inside every x265_encoder_open, fixed
// upstream later; nothing a caller can free. The recorded stacks end inside libx265 (no frame
// pointers there), so the library is named. Include this header in exactly one file of a test
// executable that opens HEVC encoders, so that LeakSanitizer reports only the other leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
