#pragma once

#include "Platform/Desktop/Overlays.h"

namespace host {

// The seven colours of the host's dark look, sRGB and opaque; each made once, on first use.
class HostTheme {
public:
    HostTheme() = delete;

    static const platform::Color& accent();
    static const platform::Color& accentText();
    static const platform::Color& panel();
    static const platform::Color& card();
    static const platform::Color& ink2();
    static const platform::Color& success();
    static const platform::Color& danger();
};

} // namespace host
