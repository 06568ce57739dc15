#pragma once

#include "LyntKit/Common/Geometry.h"

#include <cstdint>
#include <map>
#include <optional>

// The geometry decisions of the display settle guard.
namespace lynt::WindowPlacement {

using DisplayID = std::uint32_t;

// Whether a window moved onto the virtual display: its saved frame's centre was outside the
// display's bounds and its current frame's centre is inside. A display of 1 × 1 or less, as a
// display reports while it is being set up, never counts.
bool landedOnLynt(const Rect& saved, const Rect& current, const Rect& lynt);

// The display origins to apply to put the arrangement back as it was saved, or no value when
// every saved display still present is where it was. The virtual display, when it has no saved
// origin, follows the anchor display back, or goes left of everything when that would overlap.
std::optional<std::map<DisplayID, Point>> arrangementToRestore(const std::map<DisplayID, Point>& saved,
                                                               const std::map<DisplayID, Rect>& current,
                                                               std::optional<DisplayID> lynt);

} // namespace lynt::WindowPlacement
