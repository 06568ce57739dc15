#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Desktop/Workspace.h"

#include <optional>

namespace platform {

// An offscreen RGBA bitmap, 8 bits a sample with straight alpha, into which an image is drawn
// and which is then encoded as PNG.
class BitmapImageRep {
public:
    // Nothing for a size that is not positive or too large to allocate sensibly.
    static std::optional<BitmapImageRep> make(int width, int height);

    // Draws the image scaled into the whole bitmap, replacing what was there. Scaling works on
    // premultiplied samples so transparent pixels do not bleed their colour into the edges.
    // False (bitmap unchanged) for an image whose samples do not match its size.
    bool draw(const IconImage& image);

    // The bitmap as a PNG file (8-bit RGBA, no extra chunks); nothing when encoding fails.
    std::optional<Bytes> pngData() const;

    const IconImage& image() const { return bitmap_; }

    static constexpr int maxSide = 8192;

private:
    explicit BitmapImageRep(IconImage bitmap) : bitmap_(std::move(bitmap)) {}
    IconImage bitmap_;
};

} // namespace platform
