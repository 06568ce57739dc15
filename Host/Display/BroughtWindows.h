#pragma once

#include "Host/Display/WindowMover.h"
#include "LyntKit/Common/Geometry.h"

#include <optional>
#include <vector>

namespace host {

// The windows of other applications that ended up on the virtual display during a session, each
// with the frame it had before (none when that place is not known). The settle guard leaves them
// alone; they go back to the computer's own displays when the virtual display goes away.
class BroughtWindows {
public:
    struct Entry {
        Window window;
        std::optional<lynt::Rect> frame;
    };

    // Callers append here, and only after contains() has said the window is not there yet.
    std::vector<Entry> entries;

    bool contains(const Window& window) const;

    // Puts back the windows that sit mostly on the virtual display (bounds `from`): to their saved
    // frame, else fitted onto the main display. The list is empty afterwards; windows not reached
    // within 1 s of the computer's clock are dropped. Returns how many were put back.
    int putBack(const lynt::Rect& from);
};

} // namespace host
