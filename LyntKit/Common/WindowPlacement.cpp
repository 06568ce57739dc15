#include "LyntKit/Common/WindowPlacement.h"

#include <algorithm>

namespace lynt::WindowPlacement {

bool landedOnLynt(const Rect& saved, const Rect& current, const Rect& lynt) {
    if (!(lynt.width() > 1 && lynt.height() > 1)) {
        return false;
    }
    return !lynt.contains(saved.center()) && lynt.contains(current.center());
}

std::optional<std::map<DisplayID, Point>> arrangementToRestore(const std::map<DisplayID, Point>& saved,
                                                               const std::map<DisplayID, Rect>& current,
                                                               std::optional<DisplayID> lynt) {
    std::map<DisplayID, Point> kept;
    bool moved = false;
    for (const auto& [id, origin] : saved) {
        const auto now = current.find(id);
        if (now == current.end()) {
            continue;
        }
        kept.emplace(id, origin);
        moved = moved || now->second.origin != origin;
    }
    if (!moved) {
        return std::nullopt;
    }

    std::map<DisplayID, Point> result = kept;
    if (!lynt || kept.contains(*lynt)) {
        return result;
    }
    const auto virtualDisplay = current.find(*lynt);
    if (virtualDisplay == current.end()) {
        return result;
    }
    const Rect& r = virtualDisplay->second;

    // The anchor is the display saved at (0, 0); with several there (mirroring) the smallest
    // identifier, which the map's order gives, keeps the choice stable.
    auto anchor = std::find_if(kept.begin(), kept.end(), [](const auto& entry) { return entry.second == Point{}; });
    if (anchor == kept.end()) {
        anchor = kept.begin();
    }
    const Point anchorNow = current.at(anchor->first).origin;
    Point candidate{r.origin.x - (anchorNow.x - anchor->second.x), r.origin.y - (anchorNow.y - anchor->second.y)};

    const Rect placed(candidate, r.size);
    bool overlaps = false;
    double leftmost = 0;
    bool first = true;
    for (const auto& [id, origin] : kept) {
        const Rect restored(origin, current.at(id).size);
        overlaps = overlaps || placed.intersects(restored);
        leftmost = first ? restored.minX() : std::min(leftmost, restored.minX());
        first = false;
    }
    if (overlaps) {
        candidate = {leftmost - r.width(), 0};
    }
    result.emplace(*lynt, candidate);
    return result;
}

} // namespace lynt::WindowPlacement
