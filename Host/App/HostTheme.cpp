/*
 * Supplies the host's interface colours; each accessor returns a reference to a function-local
 * static, which C++ initialises thread-safely and keeps until the program exits.
 */
#include "Host/App/HostTheme.h"

namespace host {

using platform::Color;

const Color& HostTheme::accent() {
    static const Color colour = Color::rgb(10, 108, 232);
    return colour;
}

// A lighter blue than accent(): the pairing pane draws its back symbol with this one and fills
// "Done" with accent().
const Color& HostTheme::accentText() {
    static const Color colour = Color::rgb(77, 163, 255);
    return colour;
}

const Color& HostTheme::panel() {
    static const Color colour = Color::rgb(28, 28, 30);
    return colour;
}

const Color& HostTheme::card() {
    static const Color colour = Color::rgb(44, 44, 46);
    return colour;
}

const Color& HostTheme::ink2() {
    static const Color colour = Color::rgb(161, 161, 166);
    return colour;
}

const Color& HostTheme::success() {
    static const Color colour = Color::rgb(48, 209, 88);
    return colour;
}

const Color& HostTheme::danger() {
    static const Color colour = Color::rgb(255, 105, 97);
    return colour;
}

} // namespace host
