#pragma once

#include "LyntKit/Common/Geometry.h"

#include <optional>
#include <vector>

namespace lynt {

// Where the device's session screen puts the remote picture, the key deck and the controls,
// from the shape of the screen. Points, origin at the top leading corner, y downwards.
struct SessionLayout {
    // Distances inwards from each screen edge.
    struct Edges {
        double top = 0;
        double leading = 0;
        double bottom = 0;
        double trailing = 0;

        friend bool operator==(const Edges&, const Edges&) = default;
    };

    struct Screen {
        Size size;
        Edges safe;
        // Rectangles content must avoid (camera housing, sensors), in screen coordinates.
        std::vector<Rect> occlusions;
        std::optional<Rect> fold;
        double cornerRadius = 0;
        bool isPad = false;

        friend bool operator==(const Screen&, const Screen&) = default;
    };

    enum class Arrangement { floating, upright, sideways, deck };

    static constexpr double columnMargin = 14;

    Arrangement arrangement = Arrangement::floating;
    Edges picture;
    std::optional<Rect> deck;
    double topBarClearLeading = 0;
    double topBarClearTrailing = 0;
    double leadingColumnTop = columnMargin;
    double trailingColumnTop = columnMargin;
    // Whether the shift control fits in the trailing column of a sideways phone.
    bool shiftFitsSideways = false;
    double barMinX = 0;
    double barMaxX = 0;

    friend bool operator==(const SessionLayout&, const SessionLayout&) = default;

    static SessionLayout resolve(const Screen& screen, bool showControls);

    // How far down content must start so that a rounded display corner of this radius does not
    // clip it, for content inset by sideInset from the side edge.
    static double cornerClearance(double radius, double sideInset);

private:
    static std::optional<SessionLayout> deckLayout(const Screen& screen);
    static SessionLayout floatingLayout(const Screen& screen);
    static SessionLayout sidewaysLayout(const Screen& screen, bool showControls);
    static SessionLayout uprightLayout(const Screen& screen, bool showControls);
};

} // namespace lynt
