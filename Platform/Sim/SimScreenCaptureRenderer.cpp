#include "Platform/Sim/SimScreenCaptureRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// A gentle ramp, so that encoders see texture that moves but stays easy to compress.
std::uint8_t ramp(unsigned phase) {
    // Wrapping at 512 gives a triangle wave without a jump: 48 at phase 0, 192 at 255 and 256, and
    // 48 again at 511.
    phase &= 511;
    return std::uint8_t(48 + (phase < 256 ? phase : 511 - phase) * 144 / 255);
}

// Edges widen outward to even pixels because one chroma pair covers a 2 by 2 block: columns 3 to 5
// become 2 to 6. Clamping comes after, so a rectangle wholly outside the picture ends up empty and
// is skipped.
void fillNV12(PixelBuffer& picture, int x0, int y0, int x1, int y1, SimScreenCaptureRenderer::YCbCr c) {
    x0 = std::clamp(x0 & ~1, 0, picture.width());
    y0 = std::clamp(y0 & ~1, 0, picture.height());
    x1 = std::clamp((x1 + 1) & ~1, 0, picture.width());
    y1 = std::clamp((y1 + 1) & ~1, 0, picture.height());
    if (x1 <= x0 || y1 <= y0) return;
    for (int y = y0; y < y1; ++y) std::memset(picture.plane(0) + std::size_t(y) * picture.bytesPerRow(0) + x0, c.y, std::size_t(x1 - x0));
    for (int y = y0 / 2; y < y1 / 2; ++y) {
        std::uint8_t* row = picture.plane(1) + std::size_t(y) * picture.bytesPerRow(1);
        for (int x = x0; x < x1; x += 2) {
            row[x] = c.cb;
            row[x + 1] = c.cr;
        }
    }
}

} // namespace

// The divisors scale each colour difference to the range -0.5 to 0.5. Pure red gives 63, 102 and
// 240; a grey has no difference, so both its chroma bytes are 128.
SimScreenCaptureRenderer::YCbCr SimScreenCaptureRenderer::fromRGB(std::uint8_t red, std::uint8_t green,
                                                                  std::uint8_t blue) {
    double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
    double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    double cb = (b - luma) / 1.8556;
    double cr = (r - luma) / 1.5748;
    auto clip = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    return {clip(16 + 219 * luma), clip(128 + 224 * cb), clip(128 + 224 * cr)};
}

void SimScreenCaptureRenderer::render(PixelBuffer& picture, const SimCaptureScene& scene, std::uint64_t frameIndex) {
    const int width = picture.width();
    const int height = picture.height();
    const unsigned shift = unsigned(frameIndex * 6);
    // The ramp repeats every 512 columns, so each row is a window onto one period laid out
    // twice; copying it keeps large pictures cheap enough to draw at 60 Hz.
    std::uint8_t period[1024];
    for (unsigned i = 0; i < 1024; ++i) period[i] = ramp(i);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.plane(0) + std::size_t(y) * picture.bytesPerRow(0);
        for (int x = 0; x < width; x += 512) {
            unsigned start = (unsigned(x + y / 2) + shift) & 511;
            std::memcpy(row + x, period + start, std::size_t(std::min(512, width - x)));
        }
    }
    std::vector<std::uint8_t> chroma(std::size_t(width / 2) * 2);
    for (int x = 0; x + 1 < width; x += 2) chroma[std::size_t(x)] = std::uint8_t(112 + (x * 16 / std::max(1, width)));
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* row = picture.plane(1) + std::size_t(y) * picture.bytesPerRow(1);
        auto cr = std::uint8_t(112 + (y * 32 / std::max(1, height / 2)));
        for (std::size_t x = 1; x < chroma.size(); x += 2) chroma[x] = cr;
        std::memcpy(row, chroma.data(), chroma.size());
    }
    // A bright square that travels across, so motion is visible in every frame.
    int side = std::max(8, height / 8);
    int travel = std::max(1, width - side);
    int left = int((frameIndex * 8) % std::uint64_t(2 * travel));
    if (left >= travel) left = 2 * travel - left;
    int top = (height - side) / 2;
    fillNV12(picture, left, top, left + side, top + side, fromRGB(235, 235, 235));

    if (scene.pointWidth <= 0 || scene.pointHeight <= 0) return;
    double sx = width / scene.pointWidth;
    double sy = height / scene.pointHeight;
    for (const SimCaptureLayer& layer : scene.layers) {
        if (!std::isfinite(layer.x) || !std::isfinite(layer.y) || !std::isfinite(layer.width) ||
            !std::isfinite(layer.height))
            continue;
        auto px = [&](double v, double s) { return int(std::lround(std::clamp(v * s, -1.0, 1e6))); };
        fillNV12(picture, px(layer.x, sx), px(layer.y, sy), px(layer.x + layer.width, sx),
                 px(layer.y + layer.height, sy), fromRGB(layer.red, layer.green, layer.blue));
    }
}

} // namespace platform
