/*
 * Checks RFBFramebuffer by building one, applying an operation and comparing pixels as plain
 * integers with alpha in the top byte. Expected errors are turned into values by failure(), so
 * they can be compared with the exact RFBError wanted. pixelsOf() takes a snapshot, which lets the
 * copy tests compare the whole picture before and after. Rejected resizes and copies must leave
 * the picture as it was.
 */
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBFramebuffer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace lynt;

// Returns the RFBError that work throws, or nothing when it finishes. Exceptions of other types
// pass through and fail the test.
template <class Work>
std::optional<RFBError> failure(Work&& work) {
    try {
        work();
    } catch (const RFBError& error) {
        return error;
    }
    return std::nullopt;
}

// Returns a copy rather than the span, so the result stays valid when the framebuffer is later
// written or resized.
std::vector<std::uint32_t> pixelsOf(const RFBFramebuffer& framebuffer) {
    return framebuffer.withPixels([](std::span<const std::uint32_t> p) { return std::vector<std::uint32_t>(p.begin(), p.end()); });
}

// Every pixel a different value, so a misplaced copy shows.
RFBFramebuffer numbered(int width, int height) {
    RFBFramebuffer framebuffer(width, height);
    auto pixels = framebuffer.mutablePixels();
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint32_t(0xFF000000 | i);
    return framebuffer;
}

TEST(RFBFramebuffer, SizeLimits) {
    struct Case {
        int width, height;
        bool fits;
    };
    // 8192 x 4608 is 37,748,736 pixels and fits. 6145 x 6144 has both sides under 8192 yet comes
    // to 37,754,880, so the area is limited as well as the sides.
    const Case cases[] = {
        {8192, 4608, true}, {1, 1, true},       {8192, 1, true},   {8193, 1, false},
        {0, 10, false},     {8192, 4609, false}, {10, -1, false},  {6145, 6144, false},
    };
    for (const auto& c : cases) {
        const auto error = failure([&] { RFBFramebuffer framebuffer(c.width, c.height); });
        if (c.fits) {
            EXPECT_FALSE(error) << c.width << "x" << c.height;
        } else {
            EXPECT_EQ(error, RFBError::badFramebufferSize(c.width, c.height)) << c.width << "x" << c.height;
        }
    }
}

TEST(RFBFramebuffer, StartsBlackAndAnswersOnlyInside) {
    const RFBFramebuffer framebuffer(3, 2);
    for (const std::uint32_t pixel : pixelsOf(framebuffer)) EXPECT_EQ(pixel, 0xFF000000u);
    EXPECT_EQ(pixelsOf(framebuffer).size(), 6u);
    EXPECT_EQ(framebuffer.pixel(2, 1), 0xFF000000u);
    EXPECT_EQ(framebuffer.pixel(3, 0), std::nullopt);
    EXPECT_EQ(framebuffer.pixel(-1, 0), std::nullopt);
    EXPECT_EQ(framebuffer.pixel(0, 2), std::nullopt);
}

TEST(RFBFramebuffer, ResizeKeepsTheObjectAndFailsWithoutChange) {
    RFBFramebuffer framebuffer = numbered(4, 4);
    framebuffer.resize(5, 2);
    EXPECT_EQ(framebuffer.width(), 5);
    EXPECT_EQ(framebuffer.height(), 2);
    // Pixels that lie inside both the old and the new size are reset to black too.
    EXPECT_EQ(pixelsOf(framebuffer), std::vector<std::uint32_t>(10, 0xFF000000));

    // This marker shows that the failed resize neither cleared nor moved anything.
    framebuffer.mutablePixels()[3] = 7;
    EXPECT_EQ(failure([&] { framebuffer.resize(8193, 1); }), RFBError::badFramebufferSize(8193, 1));
    EXPECT_EQ(framebuffer.width(), 5);
    EXPECT_EQ(framebuffer.pixel(3, 0), 7u);
}

// Overlapping moves in every direction give what copying through a temporary gives.
TEST(RFBFramebuffer, CopyRectOverlapping) {
    struct Case {
        RFBRect rect;
        int fromX, fromY;
    };
    // Direction matters because a copy in place can overwrite source pixels it has yet to read:
    // moving down one row, starting at the top, would smear row 2 over the rows below.
    const Case cases[] = {
        {{2, 3, 10, 10}, 2, 2}, // down one row
        {{2, 2, 10, 10}, 2, 3}, // up one row
        {{3, 2, 10, 10}, 2, 2}, // right one column
        {{1, 2, 10, 10}, 2, 2}, // left one column
        {{4, 5, 10, 10}, 2, 2}, // down and right
        {{0, 0, 16, 16}, 0, 0}, // onto itself
        {{5, 5, 0, 3}, 0, 0},   // empty
    };
    for (const auto& c : cases) {
        RFBFramebuffer framebuffer = numbered(16, 16);
        std::vector<std::uint32_t> expected = pixelsOf(framebuffer);
        const std::vector<std::uint32_t> before = expected;
        for (int row = 0; row < c.rect.height; ++row) {
            for (int column = 0; column < c.rect.width; ++column) {
                // Reads from before and writes to expected, so overlap cannot disturb the
                // reference result.
                expected[std::size_t((c.rect.y + row) * 16 + c.rect.x + column)] =
                    before[std::size_t((c.fromY + row) * 16 + c.fromX + column)];
            }
        }
        framebuffer.copyRect(c.rect, c.fromX, c.fromY);
        EXPECT_EQ(pixelsOf(framebuffer), expected) << c.rect.x << "," << c.rect.y << " from " << c.fromX << "," << c.fromY;
    }
}

TEST(RFBFramebuffer, CopyRectOutsideChangesNothing) {
    struct Case {
        RFBRect rect;
        int fromX, fromY;
    };
    // In a 16 x 16 picture, 13 + 4 = 17 runs one past the edge. In the last case adding the width
    // to the source x overflows a 32-bit int, so a bounds check must not rely on that sum.
    const Case cases[] = {
        {{0, 0, 4, 4}, 13, 0},   // source past the right edge
        {{0, 0, 4, 4}, 0, 13},   // source past the bottom
        {{13, 0, 4, 4}, 0, 0},   // destination past the right edge
        {{0, 13, 4, 4}, 0, 0},   // destination past the bottom
        {{-1, 0, 4, 4}, 0, 0},   // negative destination
        {{0, 0, 4, 4}, 0, -1},   // negative source
        {{0, 0, -2, 4}, 0, 0},   // negative width
        {{0, 0, 4, 4}, 2147483647, 0},
    };
    for (const auto& c : cases) {
        RFBFramebuffer framebuffer = numbered(16, 16);
        const std::vector<std::uint32_t> before = pixelsOf(framebuffer);
        EXPECT_EQ(failure([&] { framebuffer.copyRect(c.rect, c.fromX, c.fromY); }), RFBError::badRectangle())
            << c.rect.x << "," << c.rect.y << " from " << c.fromX << "," << c.fromY;
        EXPECT_EQ(pixelsOf(framebuffer), before);
    }
}

TEST(RFBFramebuffer, RawRowsFromWirePixels) {
    RFBFramebuffer framebuffer(4, 2);
    // A pixel is four bytes: blue, green, red and one that is ignored, so 01 02 03 EE becomes
    // 0xFF030201. The two pixels land in columns 1 and 2 and leave their neighbours black.
    framebuffer.storeRawRow(1, 1, std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0xEE, 0x10, 0x20, 0x30, 0x00});
    EXPECT_EQ(framebuffer.pixel(0, 1), 0xFF000000u);
    EXPECT_EQ(framebuffer.pixel(1, 1), 0xFF030201u);
    EXPECT_EQ(framebuffer.pixel(2, 1), 0xFF302010u);
    EXPECT_EQ(framebuffer.pixel(3, 1), 0xFF000000u);
    // Two pixels from column 3 would need a fifth column; the next call names row 2, one below the
    // last.
    EXPECT_EQ(failure([&] { framebuffer.storeRawRow(3, 0, Bytes(8)); }), RFBError::badRectangle());
    EXPECT_EQ(failure([&] { framebuffer.storeRawRow(0, 2, Bytes(4)); }), RFBError::badRectangle());
}

} // namespace
