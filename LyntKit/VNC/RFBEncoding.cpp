/*
 * Computes compression-level pseudo-encodings and gives encoding numbers readable names.
 */
#include "LyntKit/VNC/RFBEncoding.h"

#include <algorithm>

namespace lynt::RFBEncoding {

// Level 6 gives -250; level 12 is clamped to 9 and gives -247.
std::int32_t compressLevel(int level) {
    return -256 + std::clamp(level, 0, 9);
}

std::string name(std::int32_t encoding) {
    switch (encoding) {
    case raw: return "Raw";
    case copyRect: return "CopyRect";
    case zrle: return "ZRLE";
    case desktopSize: return "DesktopSize";
    case lastRect: return "LastRect";
    default: return "encoding " + std::to_string(encoding);
    }
}

} // namespace lynt::RFBEncoding
