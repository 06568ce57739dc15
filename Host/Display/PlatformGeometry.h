#pragma once

#include "LyntKit/Common/Geometry.h"
#include "Platform/Desktop/Geometry.h"

namespace host {

// The host works in LyntKit's geometry; the platform layer has its own, in the same global
// display coordinates.
inline lynt::Point toLynt(platform::Point p) { return {p.x, p.y}; }
inline lynt::Size toLynt(platform::Size s) { return {s.width, s.height}; }
inline lynt::Rect toLynt(const platform::Rect& r) { return {toLynt(r.origin), toLynt(r.size)}; }
inline platform::Point toPlatform(lynt::Point p) { return {p.x, p.y}; }
inline platform::Size toPlatform(lynt::Size s) { return {s.width, s.height}; }
inline platform::Rect toPlatform(const lynt::Rect& r) { return {toPlatform(r.origin), toPlatform(r.size)}; }

} // namespace host
