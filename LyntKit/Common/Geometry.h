#pragma once

#include <algorithm>
#include <optional>

namespace lynt {

// Plane geometry in points or pixels, as the display and window code measures it.
// The y axis direction is the caller's: nothing here depends on it.

struct Point {
    double x = 0;
    double y = 0;

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend constexpr bool operator==(const Size&, const Size&) = default;
};

// A rectangle given by its origin and size. A negative width or height extends from the
// origin the other way; the min and max accessors always give the true edges.
struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point origin, Size size) : origin(origin), size(size) {}
    constexpr Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    constexpr double minX() const { return std::min(origin.x, origin.x + size.width); }
    constexpr double maxX() const { return std::max(origin.x, origin.x + size.width); }
    constexpr double minY() const { return std::min(origin.y, origin.y + size.height); }
    constexpr double maxY() const { return std::max(origin.y, origin.y + size.height); }
    constexpr double midX() const { return (minX() + maxX()) / 2; }
    constexpr double midY() const { return (minY() + maxY()) / 2; }
    constexpr double width() const { return maxX() - minX(); }
    constexpr double height() const { return maxY() - minY(); }
    constexpr Point center() const { return {midX(), midY()}; }

    // No area: a zero (or not-a-number) width or height.
    constexpr bool isEmpty() const { return !(width() > 0 && height() > 0); }

    // Half-open: the min edges belong to the rectangle, the max edges do not.
    constexpr bool contains(Point p) const {
        return minX() <= p.x && p.x < maxX() && minY() <= p.y && p.y < maxY();
    }

    // An overlap of positive area; rectangles that only share an edge do not intersect.
    constexpr bool intersects(const Rect& other) const {
        return std::max(minX(), other.minX()) < std::min(maxX(), other.maxX()) &&
               std::max(minY(), other.minY()) < std::min(maxY(), other.maxY());
    }

    // The overlap, or no value when the two do not intersect.
    constexpr std::optional<Rect> intersection(const Rect& other) const {
        if (!intersects(other)) {
            return std::nullopt;
        }
        const double x = std::max(minX(), other.minX());
        const double y = std::max(minY(), other.minY());
        return Rect(x, y, std::min(maxX(), other.maxX()) - x, std::min(maxY(), other.maxY()) - y);
    }

    // The smallest rectangle holding both.
    constexpr Rect unionWith(const Rect& other) const {
        const double x = std::min(minX(), other.minX());
        const double y = std::min(minY(), other.minY());
        return Rect(x, y, std::max(maxX(), other.maxX()) - x, std::max(maxY(), other.maxY()) - y);
    }

    constexpr Rect offsetBy(double dx, double dy) const {
        return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
    }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

} // namespace lynt
