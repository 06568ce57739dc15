#pragma once

#include "LyntKit/Wire/WireEnum.h"

#include <cstdint>

namespace lynt {

// A position as a fraction of the picture: 0 at the left and top edges, 1 at the right and bottom.
struct NormalizedPoint {
    float x = 0;
    float y = 0;

    bool operator==(const NormalizedPoint&) const = default;
};

// Modifier keys held during an input event. Bits other than the named ones travel unchanged.
struct Modifiers {
    std::uint32_t rawValue = 0;

    static const Modifiers shift;
    static const Modifiers control;
    static const Modifiers option;
    static const Modifiers command;
    static const Modifiers capsLock;
    static const Modifiers function;

    constexpr bool contains(Modifiers other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr Modifiers operator|(Modifiers other) const { return {rawValue | other.rawValue}; }
    constexpr Modifiers operator&(Modifiers other) const { return {rawValue & other.rawValue}; }
    constexpr Modifiers& operator|=(Modifiers other) { rawValue |= other.rawValue; return *this; }

    bool operator==(const Modifiers&) const = default;
};

inline constexpr Modifiers Modifiers::shift{1};
inline constexpr Modifiers Modifiers::control{2};
inline constexpr Modifiers Modifiers::option{4};
inline constexpr Modifiers Modifiers::command{8};
inline constexpr Modifiers Modifiers::capsLock{16};
inline constexpr Modifiers Modifiers::function{32};

enum class PointerButton : std::uint8_t { left = 0, right = 1, middle = 2 };
enum class ButtonAction : std::uint8_t { down = 0, up = 1, click = 2 };
enum class ScrollPhase : std::uint8_t { none = 0, began = 1, changed = 2, ended = 3, cancelled = 4 };
enum class MomentumPhase : std::uint8_t { none = 0, began = 1, changed = 2, ended = 3 };
enum class GestureKind : std::uint8_t { magnify = 1, rotate = 2 };
enum class GesturePhase : std::uint8_t { began = 1, changed = 2, ended = 3, cancelled = 4 };

template <> struct WireEnumRange<PointerButton> {
    static constexpr auto first = PointerButton::left, last = PointerButton::middle;
};
template <> struct WireEnumRange<ButtonAction> {
    static constexpr auto first = ButtonAction::down, last = ButtonAction::click;
};
template <> struct WireEnumRange<ScrollPhase> {
    static constexpr auto first = ScrollPhase::none, last = ScrollPhase::cancelled;
};
template <> struct WireEnumRange<MomentumPhase> {
    static constexpr auto first = MomentumPhase::none, last = MomentumPhase::ended;
};
template <> struct WireEnumRange<GestureKind> {
    static constexpr auto first = GestureKind::magnify, last = GestureKind::rotate;
};
template <> struct WireEnumRange<GesturePhase> {
    static constexpr auto first = GesturePhase::began, last = GesturePhase::cancelled;
};

} // namespace lynt
