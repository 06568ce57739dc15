#pragma once

#include "LyntKit/Wire/InputTypes.h"

#include <cstdint>

namespace host {

// Gesture types and phases as the event system numbers them.
inline constexpr std::uint32_t gestureTypeMagnify = 8;
inline constexpr std::uint32_t gestureTypeRotate = 5;
std::uint32_t gestureType(lynt::GestureKind kind);
// began 1, changed 2, ended 4, cancelled 8.
std::uint32_t gesturePhase(lynt::GesturePhase phase);

// Posts a magnify (8) or rotate (5) gesture event at (x, y) in global display coordinates, with
// the user data in the event's source user-data field. A value or position that is not a finite
// number posts nothing, as does an event that cannot be created.
void LYPostGesture(std::uint32_t type, std::uint32_t phase, std::uint64_t userData, double value, double x, double y);

} // namespace host
