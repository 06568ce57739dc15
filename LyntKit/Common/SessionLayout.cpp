#include "LyntKit/Common/SessionLayout.h"

#include <algorithm>
#include <cmath>

namespace lynt {
namespace {

// Height of the top bar and of the bottom control strip on a portrait phone.
constexpr double barHeight = 52;
// Narrowest side column of controls on a sideways phone.
constexpr double minSideColumn = 56;

} // namespace

double SessionLayout::cornerClearance(double radius, double sideInset) {
    const double a = sideInset + 7;
    if (!(a < radius)) {
        return 0;
    }
    const double c = std::ceil(radius - std::sqrt(radius * radius - (radius - a) * (radius - a)) - 8);
    // Not-a-number (a negative side inset past the corner) counts as no clearance.
    return c >= 0 ? c : 0;
}

SessionLayout SessionLayout::resolve(const Screen& screen, bool showControls) {
    if (showControls) {
        if (auto deck = deckLayout(screen)) {
            return *deck;
        }
    }
    const double width = screen.size.width;
    const double height = screen.size.height;
    if (screen.isPad || std::min(width, height) >= 600) {
        return floatingLayout(screen);
    }
    if (width > height) {
        return sidewaysLayout(screen, showControls);
    }
    return uprightLayout(screen, showControls);
}

std::optional<SessionLayout> SessionLayout::deckLayout(const Screen& screen) {
    if (!screen.fold) {
        return std::nullopt;
    }
    const Rect& fold = *screen.fold;
    const double width = screen.size.width;
    const double height = screen.size.height;
    const Edges& safe = screen.safe;
    const bool fits = fold.width() > fold.height() && width >= 500 && fold.minY() - safe.top >= 240 &&
                      height - safe.bottom - fold.maxY() >= 300;
    if (!fits) {
        return std::nullopt;
    }
    SessionLayout layout;
    layout.arrangement = Arrangement::deck;
    layout.picture = {
        .top = std::max(safe.top, cornerClearance(screen.cornerRadius, std::min(safe.leading, safe.trailing))),
        .leading = safe.leading,
        .bottom = height - fold.minY(),
        .trailing = safe.trailing,
    };
    layout.deck = Rect(safe.leading, fold.maxY(), width - safe.leading - safe.trailing,
                       height - safe.bottom - fold.maxY());
    return layout;
}

SessionLayout SessionLayout::floatingLayout(const Screen& screen) {
    SessionLayout layout;
    layout.arrangement = Arrangement::floating;
    layout.picture.top = screen.isPad ? 0 : cornerClearance(screen.cornerRadius, 0);
    // A vertical fold: the bar starts right of it.
    if (screen.fold && screen.fold->width() < screen.fold->height()) {
        layout.barMinX = screen.fold->maxX();
    }
    layout.barMaxX = screen.size.width;
    return layout;
}

SessionLayout SessionLayout::sidewaysLayout(const Screen& screen, bool showControls) {
    const double width = screen.size.width;
    const double height = screen.size.height;
    const Edges& safe = screen.safe;
    const double sideLeading = std::max(safe.leading, minSideColumn);
    const double sideTrailing = std::max(safe.trailing, minSideColumn);

    SessionLayout layout;
    layout.arrangement = Arrangement::sideways;
    for (const Rect& o : screen.occlusions) {
        if (!(o.minY() < 0.2 * height)) {
            continue;
        }
        if (o.minX() < sideLeading) {
            layout.leadingColumnTop = std::max(layout.leadingColumnTop, o.maxY() + 4);
        }
        if (o.maxX() > width - sideTrailing) {
            layout.trailingColumnTop = std::max(layout.trailingColumnTop, o.maxY() + 4);
        }
    }

    const bool middleColumnsClear =
        std::none_of(screen.occlusions.begin(), screen.occlusions.end(), [&](const Rect& o) {
            const bool inMiddleBand = o.maxY() > 0.25 * height && o.minY() < 0.75 * height;
            const bool inSideColumn = o.minX() < sideLeading || o.maxX() > width - sideTrailing;
            return inMiddleBand && inSideColumn;
        });
    layout.shiftFitsSideways = !screen.occlusions.empty() && middleColumnsClear &&
                               height - std::max(safe.bottom, columnMargin) - layout.trailingColumnTop >= 300;

    layout.picture.leading = showControls ? sideLeading : safe.leading;
    layout.picture.trailing = showControls ? sideTrailing : safe.trailing;
    layout.picture.bottom = safe.bottom;
    layout.picture.top = std::max(
        safe.top, cornerClearance(screen.cornerRadius, std::min(layout.picture.leading, layout.picture.trailing)));
    return layout;
}

SessionLayout SessionLayout::uprightLayout(const Screen& screen, bool showControls) {
    const double width = screen.size.width;
    const Edges& safe = screen.safe;

    // Occlusions in the top corners (sensor housings beside a notch or island).
    std::vector<Rect> corners;
    double clearLeading = 0;
    double clearTrailing = 0;
    for (const Rect& o : screen.occlusions) {
        if (!(o.minY() < 100)) {
            continue;
        }
        if (o.midX() < 0.25 * width) {
            corners.push_back(o);
            clearLeading = std::max(clearLeading, o.maxX());
        } else if (o.midX() > 0.75 * width) {
            corners.push_back(o);
            clearTrailing = std::max(clearTrailing, width - o.minX());
        }
    }

    SessionLayout layout;
    layout.arrangement = Arrangement::upright;
    double top = safe.top;
    if (showControls) {
        top = std::max(safe.top, barHeight);
        for (const Rect& o : corners) {
            top = std::max(top, o.maxY());
        }
        layout.topBarClearLeading = clearLeading;
        layout.topBarClearTrailing = clearTrailing;
        layout.picture.bottom = safe.bottom + barHeight;
    } else {
        // Without the bar the picture only has to clear the shallowest corner occlusion.
        if (!corners.empty()) {
            const auto shallowest = std::min_element(corners.begin(), corners.end(),
                                                     [](const Rect& a, const Rect& b) { return a.maxY() < b.maxY(); });
            top = std::max(safe.top, shallowest->maxY() + 4);
        }
        layout.picture.bottom = safe.bottom;
    }
    layout.picture.top = std::max(top, cornerClearance(screen.cornerRadius, 0));
    return layout;
}

} // namespace lynt
