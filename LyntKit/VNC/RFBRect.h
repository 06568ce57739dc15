/*
 * A plain integer rectangle; nothing here checks its position or size.
 */
#pragma once

namespace lynt {

struct RFBRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const RFBRect&, const RFBRect&) = default;
};

} // namespace lynt
