#include "Platform/Media/CursorCompositor.h"
#include "Platform/Media/FrameConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace platform;

namespace {

struct Yuv {
    double y, cb, cr;
};

// BT.709 video range, what the encoder signals.
Yuv reference(int r, int g, int b) {
    double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    double luma = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    return {16 + 219 * luma, 128 + 224 * (B - luma) / 1.8556, 128 + 224 * (R - luma) / 1.5748};
}

struct Screen {
    int width, height;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    Screen(int w, int h, int padding = 0) : width(w), height(h), stride(std::size_t(w + padding) * 4), bytes(stride * h, 0xee) {}

    void fill(int x0, int y0, int x1, int y1, int r, int g, int b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* p = &bytes[std::size_t(y) * stride + std::size_t(x) * 4];
                p[0] = std::uint8_t(b), p[1] = std::uint8_t(g), p[2] = std::uint8_t(r), p[3] = 0;
            }
    }
    const std::uint8_t* at(int x, int y) const { return &bytes[std::size_t(y) * stride + std::size_t(x) * 4]; }
    SourceImage image(SourcePixelFormat format = SourcePixelFormat::bgrx) const {
        return {bytes.data(), width, height, stride, format};
    }
};

int luma(const PixelBuffer& p, int x, int y) { return p.plane(0)[std::size_t(y) * p.bytesPerRow(0) + x]; }
int chroma(const PixelBuffer& p, int x, int y, int which) {
    return p.plane(1)[std::size_t(y / 2) * p.bytesPerRow(1) + std::size_t(x / 2) * 2 + which];
}

void expectColour(const PixelBuffer& p, int x, int y, int r, int g, int b) {
    Yuv want = reference(r, g, b);
    EXPECT_NEAR(luma(p, x, y), want.y, 2.0) << "at " << x << "," << y;
    EXPECT_NEAR(chroma(p, x, y, 0), want.cb, 2.0) << "at " << x << "," << y;
    EXPECT_NEAR(chroma(p, x, y, 1), want.cr, 2.0) << "at " << x << "," << y;
}

TEST(FrameConverterTests, SolidColoursBecomeTheirVideoRangeValuesAtAnyThreadCount) {
    struct Case {
        int r, g, b;
    } cases[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {40, 120, 200}};
    for (int threads : {1, 2, 4}) {
        FrameConverter converter(640, 360, 1, threads);
        for (auto c : cases) {
            Screen screen(640, 360, 7); // padded rows, as shared-memory images have
            screen.fill(0, 0, 640, 360, c.r, c.g, c.b);
            auto picture = converter.convert(screen.image());
            ASSERT_TRUE(picture) << threads << " threads";
            for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {320, 180}, {0, 359}, {639, 359}}) expectColour(*picture, x, y, c.r, c.g, c.b);
        }
    }
}

TEST(FrameConverterTests, ScalesTheSourceToTheOutputSizeKeepingWhereThingsAre) {
    // Quadrants of a 4K screen land in the same quadrants of a 1080p picture, and a screen of a
    // new size (the mode changed) is taken without a new converter.
    FrameConverter converter(1920, 1080, 2);
    for (auto [w, h] : {std::pair{3840, 2160}, {1280, 720}}) {
        Screen screen(w, h);
        screen.fill(0, 0, w / 2, h / 2, 255, 0, 0);
        screen.fill(w / 2, 0, w, h / 2, 0, 255, 0);
        screen.fill(0, h / 2, w / 2, h, 0, 0, 255);
        screen.fill(w / 2, h / 2, w, h, 255, 255, 255);
        auto picture = converter.convert(screen.image(SourcePixelFormat::bgra));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), 1920);
        EXPECT_EQ(picture->height(), 1080);
        expectColour(*picture, 480, 270, 255, 0, 0);
        expectColour(*picture, 1440, 270, 0, 255, 0);
        expectColour(*picture, 480, 810, 0, 0, 255);
        expectColour(*picture, 1440, 810, 255, 255, 255);
    }
}

TEST(FrameConverterTests, OddOutputSizesArePaddedAndUnusableSourcesRefused) {
    FrameConverter converter(101, 55, 1);
    EXPECT_EQ(converter.outputWidth(), 102);
    EXPECT_EQ(converter.outputHeight(), 56);

    Screen screen(100, 50);
    SourceImage noPixels = screen.image();
    noPixels.pixels = nullptr;
    SourceImage shortRows = screen.image();
    shortRows.bytesPerRow = 399;
    SourceImage empty = screen.image();
    empty.height = 0;
    for (const SourceImage& bad : {noPixels, shortRows, empty}) EXPECT_FALSE(converter.convert(bad));
    EXPECT_TRUE(converter.convert(screen.image())); // the refused ones did not keep the picture
}

TEST(FrameConverterTests, ThePoolHoldsTheQueueDepthAndPicturesComeBack) {
    FrameConverter converter(64, 64, 2);
    Screen screen(64, 64);
    auto first = converter.convert(screen.image());
    auto second = converter.convert(screen.image());
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(converter.convert(screen.image())) << "every picture is out";
    first.reset();
    EXPECT_TRUE(converter.convert(screen.image()));
}

TEST(FrameConverterTests, AGradientSurvivesConversionAbove40dB) {
    Screen screen(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) screen.fill(x, y, x + 1, y + 1, x, y, (x + y) / 2);
    FrameConverter converter(256, 256, 1);
    auto picture = converter.convert(screen.image());
    ASSERT_TRUE(picture);
    double error = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            double d = luma(*picture, x, y) - reference(x, y, (x + y) / 2).y;
            error += d * d;
        }
    double psnr = 10 * std::log10(255.0 * 255.0 / std::max(error / (256 * 256), 1e-9));
    EXPECT_GT(psnr, 40.0);
}

TEST(CursorCompositorTests, BlendsPremultipliedPixelsAtTheHotSpotAndClipsAtEdges) {
    // 2x2 cursor: opaque red, transparent, half-transparent white (premultiplied), opaque blue.
    const std::uint32_t pixels[] = {0xffff0000, 0x00000000, 0x80808080, 0xff0000ff};
    CursorImage cursor{pixels, 2, 2, 1, 1};
    struct Case {
        int x, y; // where the hot spot goes
        int screenX, screenY, r, g, b;
    } cases[] = {
        {5, 5, 4, 4, 255, 0, 0},     // top-left of the cursor is up-left of the hot spot
        {5, 5, 5, 4, 10, 20, 30},    // transparent: background stays
        {5, 5, 4, 5, 133, 138, 143}, // 0x80 + bg * 127/255
        {5, 5, 5, 5, 0, 0, 255},
        {0, 0, 0, 0, 0, 0, 255},     // only the bottom-right pixel is on screen
        {8, 8, 7, 7, 255, 0, 0},     // only the top-left pixel is on screen
    };
    for (const Case& c : cases) {
        Screen screen(8, 8, 3);
        screen.fill(0, 0, 8, 8, 10, 20, 30);
        compositeCursor(screen.bytes.data(), 8, 8, screen.stride, cursor, c.x, c.y);
        const std::uint8_t* p = screen.at(c.screenX, c.screenY);
        EXPECT_EQ(p[2], c.r) << c.x << "," << c.y << " -> " << c.screenX << "," << c.screenY;
        EXPECT_EQ(p[1], c.g) << c.x << "," << c.y << " -> " << c.screenX << "," << c.screenY;
        EXPECT_EQ(p[0], c.b) << c.x << "," << c.y << " -> " << c.screenX << "," << c.screenY;
        EXPECT_EQ(p[3], 0) << "the fourth byte is left alone";
    }
    // Far off screen: nothing is touched, including the row padding.
    Screen screen(8, 8, 3);
    std::vector<std::uint8_t> before = screen.bytes;
    compositeCursor(screen.bytes.data(), 8, 8, screen.stride, cursor, -100, 500);
    EXPECT_EQ(screen.bytes, before);
}

} // namespace
